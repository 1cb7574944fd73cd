// What every browser test needs: a private web server for the site and the test's files, and
// Debian's Chromium, headless, with a profile of its own. Both end with the test's process.

import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css',
    '.wasm': 'application/wasm', '.wav': 'audio/wav', '.png': 'image/png',
};

// Serves `site` at / and `files` at /files/, on 127.0.0.1 at a free port.
export async function startServer(site, files) {
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        const [root, rest] = path.startsWith('/files/') ? [files, path.slice(7)] : [site, path === '/' ? 'index.html' : path.slice(1)];
        const file = normalize(join(root, rest));
        try {
            if (!file.startsWith(root) || !statSync(file).isFile())
                throw new Error('not found');
            response.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
            response.end(readFileSync(file));
        } catch {
            response.writeHead(404);
            response.end();
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return { server, url: 'http://127.0.0.1:' + server.address().port + '/' };
}

const profiles = new Map();

export async function launchChromium() {
    const profile = mkdtempSync(join(tmpdir(), 'tovi-chromium-'));
    const browser = await puppeteer.launch({
        executablePath: process.env.TOVI_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
               // A microphone that exists, so that tests meet the permission, not a missing device.
               '--use-fake-device-for-media-stream',
               '--user-data-dir=' + profile],
    });
    profiles.set(browser, profile);
    return browser;
}

// Chromium's profile goes with it; its last files may still be closing as it quits.
export async function closeChromium(browser) {
    await browser.close();
    rmSync(profiles.get(browser), { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// Opens the page and records everything it reports as an error.
export async function openPage(browser, url, viewport = { width: 1000, height: 900 }) {
    const page = await browser.newPage();
    const errors = [];
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.setViewport(viewport);
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector('html[data-ready="true"]', { timeout: 20000 });
    return { page, errors };
}

// A tiny test runner: named checks, each one failing with a message; the process's exit status
// says whether all passed.
export async function runChecks(checks, selected) {
    let failed = 0;
    for (const [name, check] of Object.entries(checks)) {
        if (selected.length > 0 && !selected.includes(name))
            continue;
        const started = Date.now();
        try {
            await check();
            console.log('PASS  ' + name + ' (' + ((Date.now() - started) / 1000).toFixed(1) + ' s)');
        } catch (error) {
            failed++;
            console.log('FAIL  ' + name + ': ' + (error && error.stack ? error.stack : error));
        }
    }
    return failed;
}
