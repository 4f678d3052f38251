// Test media made at test time: pictures and clips drawn by ffmpeg, and an
// EXIF block (camera, dates, flash and metering codes, GPS position) written
// into a JPEG by hand.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

function ffmpeg(args) {
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

export function makePicture(folder, name, pattern = 'testsrc') {
    const path = join(folder, name);
    ffmpeg(['-f', 'lavfi', '-i', `${pattern}=size=640x480`, '-frames:v', '1', path]);
    return readFileSync(path);
}

// The same pictures and sound each time; the comment alone makes the bytes of
// two clips differ. A location (ISO 6709 text) goes into the MP4 user data as
// phones write it.
export function makeClip(folder, name, comment = 'made for the page tests', { location } = {}) {
    const path = join(folder, name);
    ffmpeg([
        '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
        '-t', '3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest',
        '-metadata', 'creation_time=2024-05-01T10:00:00Z', '-metadata', `comment=${comment}`,
        ...(location ? ['-metadata', `location=${location}`] : []), path,
    ]);
    return readFileSync(path);
}

// The container tags ffprobe reads from a file.
export function containerTags(path) {
    const text = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format_tags', '-of', 'json', path], { encoding: 'utf8' });
    return JSON.parse(text).format?.tags || {};
}

const ASCII = 2;
const SHORT = 3;
const LONG = 4;
const RATIONAL = 5;

function ascii(text) { return { type: ASCII, count: text.length + 1, bytes: Buffer.from(`${text}\0`, 'latin1') }; }
function short(value) { const bytes = Buffer.alloc(2); bytes.writeUInt16LE(value); return { type: SHORT, count: 1, bytes }; }
function long(value) { const bytes = Buffer.alloc(4); bytes.writeUInt32LE(value); return { type: LONG, count: 1, bytes }; }
function rationals(pairs) {
    const bytes = Buffer.alloc(8 * pairs.length);
    pairs.forEach(([numerator, denominator], index) => {
        bytes.writeUInt32LE(numerator, index * 8);
        bytes.writeUInt32LE(denominator, index * 8 + 4);
    });
    return { type: RATIONAL, count: pairs.length, bytes };
}

function ifdSize(entries) {
    const data = entries.reduce((sum, [, value]) => sum + (value.bytes.length > 4 ? value.bytes.length + (value.bytes.length % 2) : 0), 0);
    return 2 + entries.length * 12 + 4 + data;
}

// One little-endian IFD placed at `start`; values longer than four bytes follow it.
function ifd(entries, start) {
    const sorted = [...entries].sort((a, b) => a[0] - b[0]);
    const head = Buffer.alloc(2 + sorted.length * 12 + 4);
    const data = [];
    let dataOffset = start + head.length;
    head.writeUInt16LE(sorted.length, 0);
    sorted.forEach(([tag, value], index) => {
        const at = 2 + index * 12;
        head.writeUInt16LE(tag, at);
        head.writeUInt16LE(value.type, at + 2);
        head.writeUInt32LE(value.count, at + 4);
        if (value.bytes.length <= 4) {
            value.bytes.copy(head, at + 8);
        } else {
            head.writeUInt32LE(dataOffset, at + 8);
            const padded = value.bytes.length % 2 ? Buffer.concat([value.bytes, Buffer.alloc(1)]) : value.bytes;
            data.push(padded);
            dataOffset += padded.length;
        }
    });
    return Buffer.concat([head, ...data]);
}

function degrees(value) {
    const whole = Math.floor(value);
    const minutes = Math.floor((value - whole) * 60);
    const seconds = Math.round(((value - whole) * 60 - minutes) * 60 * 100);
    return [[whole, 1], [minutes, 1], [seconds, 100]];
}

// A JPEG with an EXIF block holding make, model, dates, the flash and
// metering codes when given, and a GPS position.
export function withExif(jpeg, { make, model, taken, lat, lon, flash, metering }) {
    const exifEntries = [[0x9003, ascii(taken)], [0x9004, ascii(taken)]];
    if (flash !== undefined) exifEntries.push([0x9209, short(flash)]);
    if (metering !== undefined) exifEntries.push([0x9207, short(metering)]);
    const gpsEntries = [
        [0x0001, { type: ASCII, count: 2, bytes: Buffer.from(lat >= 0 ? 'N\0' : 'S\0', 'latin1') }],
        [0x0002, rationals(degrees(Math.abs(lat)))],
        [0x0003, { type: ASCII, count: 2, bytes: Buffer.from(lon >= 0 ? 'E\0' : 'W\0', 'latin1') }],
        [0x0004, rationals(degrees(Math.abs(lon)))],
    ];
    const baseEntries = [[0x010F, ascii(make)], [0x0110, ascii(model)], [0x0112, short(1)], [0x0132, ascii(taken)]];
    const pointerEntries = [[0x8769, long(0)], [0x8825, long(0)]];
    const size0 = ifdSize([...baseEntries, ...pointerEntries]);
    const exifStart = 8 + size0;
    const gpsStart = exifStart + ifdSize(exifEntries);
    const ifd0 = ifd([...baseEntries, [0x8769, long(exifStart)], [0x8825, long(gpsStart)]], 8);
    const tiff = Buffer.concat([
        Buffer.from([0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00]),
        ifd0,
        ifd(exifEntries, exifStart),
        ifd(gpsEntries, gpsStart),
    ]);
    const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
    const marker = Buffer.alloc(4);
    marker.writeUInt16BE(0xFFE1, 0);
    marker.writeUInt16BE(payload.length + 2, 2);
    return Buffer.concat([jpeg.subarray(0, 2), marker, payload, jpeg.subarray(2)]);
}
