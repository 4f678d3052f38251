// Plain-language explanations of metadata fields. The service sends them with
// an upload's reply but does not keep them with the record, so the page carries
// the same tables to explain a stored item's metadata later.

export const FIELD_EXPLAIN = {
    Make: 'Camera manufacturer (who made the device that took this)',
    Model: 'Camera/phone model name',
    Software: 'Software used to edit or process this file',
    DateTime: 'Date the file was last modified',
    DateTimeOriginal: 'Date the photo/video was originally captured',
    DateTimeDigitized: 'Date the media was digitized',
    ExposureTime: 'How long the shutter was open (seconds)',
    FNumber: 'Aperture (lower = wider opening = more light)',
    ISOSpeedRatings: 'Sensor light sensitivity (higher = grainier)',
    FocalLength: 'Lens focal length in mm',
    FocalLengthIn35mmFilm: 'Equivalent focal length on 35mm camera',
    Flash: 'Whether the flash fired',
    WhiteBalance: 'Color temperature correction mode',
    ExposureProgram: 'Camera shooting mode (auto, manual, etc.)',
    MeteringMode: 'How the camera measured light',
    ColorSpace: 'Color space of the image data',
    ExifImageWidth: 'Image width stored in EXIF',
    ExifImageHeight: 'Image height stored in EXIF',
    Orientation: 'How the image should be rotated for display',
    GPSLatitude: 'GPS latitude (north/south position)',
    GPSLongitude: 'GPS longitude (east/west position)',
    GPSAltitude: 'GPS altitude (meters above sea level)',
    GPSTimeStamp: 'Time recorded by GPS (UTC)',
    GPSDateStamp: 'Date recorded by GPS',
    ImageDescription: 'User-entered description in the file',
    Artist: 'Creator/photographer name',
    Copyright: 'Copyright notice in the file',
    UserComment: 'User comment embedded in the file',
    BodySerialNumber: 'Camera serial number (identifies specific device)',
    LensModel: 'Lens model used',
    LensSerialNumber: 'Lens serial number',
    ImageUniqueID: 'Unique identifier for this image',
};

export const VIDEO_FIELD_EXPLAIN = {
    duration: 'Total length of the video',
    width: 'Video frame width in pixels',
    height: 'Video frame height in pixels',
    fps: 'Frames per second (playback speed)',
    codec: 'Video compression format',
    bitrate: 'Data rate (higher = better quality, larger file)',
    frame_count: 'Total number of frames in the video',
    audio_codec: 'Audio compression format',
    audio_channels: 'Audio channels (1=mono, 2=stereo)',
    audio_sample_rate: 'Audio samples per second',
    creation_date: 'When the video was originally created',
    comment: 'Embedded comment or description',
    encoder: 'Software/hardware that encoded this video',
};

// Container keys that carry the same fact under another name.
const CONTAINER_ALIASES = {
    compression: 'codec',
    video_compression: 'codec',
    format_version: 'codec',
    bit_rate: 'bitrate',
    audio_compression: 'audio_codec',
    channel: 'audio_channels',
    sample_rate: 'audio_sample_rate',
    date_time_original: 'creation_date',
};

export function explainField(key, mediaType) {
    if (mediaType === 'video') {
        const name = CONTAINER_ALIASES[key] || key;
        return VIDEO_FIELD_EXPLAIN[name] || '';
    }
    return FIELD_EXPLAIN[key] || '';
}
