// Runs dist/quillhaven from a temporary copy of dist/ and a headless Chromium
// on its page, and removes both again.
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const BASE_URL = 'http://127.0.0.1:7700';
const distDir = resolve(process.env.QUILLHAVEN_DIST_DIR || new URL('../../dist', import.meta.url).pathname);

const sleep = (milliseconds) => new Promise((done) => setTimeout(done, milliseconds));

// Whether something answers on the service's fixed port.
export function portAnswers() {
    return new Promise((done) => {
        const socket = connect(7700, '127.0.0.1');
        socket.once('connect', () => { socket.destroy(); done(true); });
        socket.once('error', () => done(false));
    });
}

export async function startService() {
    // Another program's test may hold the fixed port for a moment.
    for (let attempt = 0; attempt < 120 && await portAnswers(); attempt++) await sleep(500);
    if (await portAnswers()) throw new Error('Port 7700 stays busy; another Quillhaven is running.');

    const base = mkdtempSync(join(tmpdir(), 'quillhaven-page-'));
    cpSync(distDir, base, { recursive: true });
    let output = '';
    const child = spawn(join(base, 'quillhaven'), ['--no-browser'], { cwd: base, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    let exited = false;
    child.once('exit', () => { exited = true; });

    for (let attempt = 0; attempt < 200 && !exited; attempt++) {
        try {
            const reply = await fetch(`${BASE_URL}/api/info`);
            if (reply.ok) break;
        } catch {
            await sleep(100);
        }
    }
    if (exited) throw new Error(`quillhaven ended at start:\n${output}`);
    return {
        base,
        output: () => output,
        async stop() {
            if (!exited) {
                child.kill('SIGTERM');
                for (let attempt = 0; attempt < 50 && !exited; attempt++) await sleep(100);
                if (!exited) child.kill('SIGKILL');
            }
            rmSync(base, { recursive: true, force: true });
        },
    };
}

export async function startBrowser() {
    const profile = mkdtempSync(join(tmpdir(), 'quillhaven-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
        headless: true,
        viewport: { width: 1280, height: 800 },
        args: [
            '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--disable-quic',
        ],
    });
    return {
        context,
        async stop() {
            await context.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}
