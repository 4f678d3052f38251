// How numbers, sizes, durations and dates read on the page.

const SIZE_UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes) {
    let value = Number(bytes) || 0;
    if (value < 1024) return `${value} ${value === 1 ? 'byte' : 'bytes'}`;
    let unit = 0;
    while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
        value /= 1024;
        unit++;
    }
    return `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

export function formatCount(value) {
    return (Number(value) || 0).toLocaleString('en-US');
}

// 0 reads as an empty text, so callers can leave out an unknown duration.
export function formatDuration(seconds) {
    const total = Number(seconds) || 0;
    if (total <= 0) return '';
    if (total < 60) return `${total < 10 ? total.toFixed(1) : Math.round(total)} s`;
    const whole = Math.round(total);
    const hours = Math.floor(whole / 3600);
    const minutes = Math.floor((whole % 3600) / 60);
    const rest = whole % 60;
    if (hours > 0) return `${hours.toLocaleString('en-US')} h ${String(minutes).padStart(2, '0')} min`;
    return `${minutes} min ${String(rest).padStart(2, '0')} s`;
}

// A clock-style position inside a video, for frame captions.
export function formatClock(seconds) {
    const total = Math.max(0, Number(seconds) || 0);
    const minutes = Math.floor(total / 60);
    const rest = total - minutes * 60;
    return `${minutes}:${rest.toFixed(2).padStart(5, '0')}`;
}

// Service timestamps are local ISO 8601 texts; the seconds' fraction is noise here.
export function formatTimestamp(text) {
    if (!text) return '';
    const match = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(:\d{2})?/.exec(String(text));
    return match ? `${match[1]} ${match[2]}` : String(text);
}

// Dates found in metadata come in many forms ("2021:03:04 10:11:12",
// "2021-03-04T10:11:12.000000Z", ...). Returns a Date or null.
export function parseMetadataDate(text) {
    if (!text) return null;
    const match = /^\s*(\d{4})[:\-/.](\d{1,2})[:\-/.](\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?/.exec(String(text));
    if (!match) return null;
    const [, year, month, day, hour = '0', minute = '0', second = '0'] = match;
    const date = new Date(Number(year), Number(month) - 1, Number(day), Number(hour), Number(minute), Number(second));
    if (Number.isNaN(date.getTime()) || Number(year) < 1900 || Number(month) < 1 || Number(month) > 12) return null;
    return date;
}

export function formatCoordinate(value, decimals = 6) {
    const number = Number(value);
    return Number.isFinite(number) ? number.toFixed(decimals) : '';
}

export function formatBitrate(bitsPerSecond) {
    const value = Number(bitsPerSecond) || 0;
    if (value <= 0) return '';
    if (value >= 1e6) return `${(value / 1e6).toFixed(1)} Mbit/s`;
    if (value >= 1e3) return `${(value / 1e3).toFixed(0)} kbit/s`;
    return `${value} bit/s`;
}

// Any value from the service, as the text the page shows for it.
export function asText(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'object') return JSON.stringify(value);
    return String(value);
}

export function plural(count, one, many) {
    return `${formatCount(count)} ${Number(count) === 1 ? one : many}`;
}

export function splitTags(text) {
    return String(text || '').split(',').map((tag) => tag.trim()).filter((tag) => tag !== '');
}
