#!/usr/bin/env python3
"""Uploads every file of the given folders, and damaged files made here, to a
running service on 127.0.0.1:7700, one after the other, then prints how many
were not answered with 200, how many records say a worker stopped, whether the
service still answers, the service's own peak resident memory and the slowest
uploads. Made here: a PNG whose tEXt chunk declares 2^31-1 bytes, a 15-frame
8192x4320 H.264 clip, halves and bit-flipped copies of the first pictures and
clips found, a JPEG whose frame header declares 65500x65500 pixels, an empty
file and a text under a video's name. Figures only; asserts nothing.

    ./dist/quillhaven --no-browser &
    bench/hostile_uploads.py ../shared/corpus
"""
import glob, json, os, random, struct, subprocess, sys, tempfile, time, zlib


def make_hostile(folder, sources):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    raw = b''.join(b'\x00' + b'\x80' * 48 for _ in range(16))
    with open(os.path.join(folder, 'bomb.png'), 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 2, 0, 0, 0)) +
                  struct.pack('>I', 0x7FFFFFFF) + b'tEXt' + b'Comment\x00' + b'x' * 1800 +
                  chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=8192x4320:rate=15',
                    '-frames:v', '15', '-c:v', 'libx264', '-preset', 'ultrafast',
                    os.path.join(folder, 'big8k.mp4')], check=False)
    random.seed(5)
    pictures = [f for s in sources for f in glob.glob(os.path.join(s, '**', '*.jpg'), recursive=True)][:3]
    clips = [f for s in sources for f in glob.glob(os.path.join(s, '**', '*.mp4'), recursive=True)][:3]
    for n, source in enumerate(pictures + clips):
        data = open(source, 'rb').read()
        extension = os.path.splitext(source)[1]
        open(os.path.join(folder, f'trunc_{n}{extension}'), 'wb').write(data[:len(data) // 2])
        flipped = bytearray(data)
        for _ in range(40):
            i = random.randrange(len(flipped))
            flipped[i] ^= 0xFF
        open(os.path.join(folder, f'flip_{n}{extension}'), 'wb').write(bytes(flipped))
    if pictures:
        data = bytearray(open(pictures[0], 'rb').read())
        at = max(data.find(b'\xff\xc0'), data.find(b'\xff\xc2'))
        if at >= 0:
            data[at + 5:at + 9] = struct.pack('>HH', 65500, 65500)
            open(os.path.join(folder, 'pixelbomb.jpg'), 'wb').write(bytes(data))
    open(os.path.join(folder, 'empty.mp4'), 'wb').write(b'')
    open(os.path.join(folder, 'text.mov'), 'wb').write(b'this is not a video\n' * 10)


def main():
    sources = sys.argv[1:]
    service = int(subprocess.check_output(['pgrep', '-f', 'quillhaven --no-browser']).split()[0])
    with tempfile.TemporaryDirectory() as hostile:
        make_hostile(hostile, sources)
        files = [os.path.join(root, n) for s in sources for root, _, names in os.walk(s) for n in names]
        files += sorted(os.path.join(hostile, n) for n in os.listdir(hostile))
        answer = os.path.join(hostile, 'answer.json')
        times, refused, stopped = [], 0, 0
        for path in files:
            start = time.time()
            status = subprocess.run(['curl', '-s', '-m', '900', '-o', answer, '-w', '%{http_code}', '-F',
                                     f'file=@{path}', 'http://127.0.0.1:7700/api/analyze'],
                                    capture_output=True, text=True).stdout
            times.append((round(time.time() - start, 1), os.path.basename(path)))
            if status != '200':
                refused += 1
                print('status', status, path)
                continue
            record = json.load(open(answer))
            for key in ('metadata', 'hashes'):
                if 'decoder stopped' in (record.get(key) or {}).get('error', ''):
                    stopped += 1
                    print('worker stopped:', key, record[key]['error'], path)
    alive = subprocess.run(['curl', '-s', '-o', '/dev/null', '-w', '%{http_code}', 'http://127.0.0.1:7700/api/info'],
                           capture_output=True, text=True).stdout
    peak = [line.split(':')[1].strip() for line in open(f'/proc/{service}/status') if line.startswith('VmHWM')][0]
    print(f'{len(files)} files; {refused} not answered with 200; {stopped} records where a worker stopped; '
          f'the service answers afterwards: {alive}; its peak resident memory: {peak}')
    print('slowest uploads (seconds):', sorted(times, reverse=True)[:6])


if __name__ == '__main__':
    main()
