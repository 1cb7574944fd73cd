// The page as a user meets it, in headless Chromium: it loads cleanly, its knobs answer the
// mouse and the keyboard and the next render follows them, its files are the plug-in's (the
// state that tovi-render and the hosted VST3 bundle read, the .vstpreset the framework's VST3 host
// imports, the WAV that tovi-render writes), bad input gets a message, and its face matches the
// native editor's outside the rows of text.
//
//   node page-test.mjs [check name ...]   with TOVI_SITE, TOVI_RENDER, TOVI_RENDER_EDITOR,
//                                         TOVI_PRESET_CHECK, TOVI_BUNDLE, TOVI_WORK set

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { closeChromium, launchChromium, openPage, runChecks, startServer } from './browser.mjs';
import { floatWav } from './wav.mjs';

const env = (name) => { if (!process.env[name]) throw new Error(name + ' is not set'); return process.env[name]; };
const site = env('TOVI_SITE'), renderer = env('TOVI_RENDER'), editorRenderer = env('TOVI_RENDER_EDITOR');
const presetCheck = env('TOVI_PRESET_CHECK'), bundle = env('TOVI_BUNDLE'), work = env('TOVI_WORK');

rmSync(work, { recursive: true, force: true });
mkdirSync(join(work, 'downloads'), { recursive: true });
const bundleLink = join(work, 'TOVI DORORUV DEVOZ.vst3');
symlinkSync(bundle, bundleLink);

function fail(message) { throw new Error(message); }
function sameBytes(a, b, what) {
    if (Buffer.compare(Buffer.from(a), Buffer.from(b)) !== 0)
        fail(what + ' differ:\n  ' + Buffer.from(a).toString('latin1') + '\n  ' + Buffer.from(b).toString('latin1'));
}

// A short fixture: a chirp on the left, clicks on the right.
const rate = 44100;
writeFileSync(join(work, 'input.wav'), floatWav(rate, Math.round(0.8 * rate), (n, channel) => (channel === 0
    ? 0.4 * Math.sin(2 * Math.PI * (200 + 400 * n / rate) * n / rate)
    : (n % 4410 < 40 ? 0.6 : 0.0))));

const tovi = (...args) => execFileSync(renderer, ['--plugin', bundleLink, '--force', ...args], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
const settingsArgs = (values) => Object.entries(values).map(([id, value]) => id + '=' + value);

const { server, url } = await startServer(site, work);
const browser = await launchChromium();
let failed = 0;

try {
    const { page, errors } = await openPage(browser, url);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: join(work, 'downloads'), eventsEnabled: true });

    const values = () => page.evaluate(() => window.tovi.values());
    const message = () => page.$eval('#message', (m) => m.textContent);
    const knobBox = async (id) => (await page.$('#knob-' + id)).boundingBox();

    // Clicks a button and waits for the file it downloads.
    async function downloadFrom(buttonId) {
        const folder = join(work, 'downloads');
        readdirSync(folder).forEach((f) => rmSync(join(folder, f)));
        const done = new Promise((resolve) => {
            const progress = (event) => { if (event.state === 'completed') { cdp.off('Browser.downloadProgress', progress); resolve(); } };
            cdp.on('Browser.downloadProgress', progress);
        });
        await page.click('#' + buttonId);
        await done;
        const [file] = readdirSync(folder);
        return readFileSync(join(folder, file));
    }

    async function upload(inputId, bytes, name) {
        const path = join(work, name);
        writeFileSync(path, bytes);
        // The message before, changed so that the same message twice still shows as new.
        await page.$eval('#message', (m) => { m.textContent = ''; });
        await (await page.$('#' + inputId)).uploadFile(path);
        await page.waitForFunction(() => { const text = document.getElementById('message').textContent; return text !== '' && !text.endsWith('…'); });
    }

    // Sets knobs from the keyboard: Home, then the arrow keys a step at a time.
    async function setWithKeys(id, stepsFromMinimum) {
        await page.focus('#knob-' + id);
        await page.keyboard.press('Home');
        for (let i = 0; i < stepsFromMinimum; ++i)
            await page.keyboard.press('ArrowUp');
    }

    const checks = {
        'loads with its nine knobs as named ARIA sliders and no console error': async () => {
            const sliders = await page.$$eval('[role="slider"]', (all) => all.map((s) => s.getAttribute('aria-label')));
            if (sliders.length !== 9 || !sliders.includes('Left length') || !sliders.includes('Mix'))
                fail('sliders: ' + sliders.join(', '));
            if (errors.length)
                fail(errors.join('\n'));
        },

        'the WebAssembly module stays under 100 KB gzipped': () => {
            const size = gzipSync(readFileSync(join(site, 'tovi.wasm')), { level: 9 }).length;
            console.log('      tovi.wasm: ' + size + ' bytes gzipped');
            if (size >= 100 * 1024)
                fail(size + ' bytes');
        },

        'a mouse drag and the keyboard set their knobs, and the rendered WAV is tovi-render\'s for them': async () => {
            await upload('audio-file', readFileSync(join(work, 'input.wav')), 'input-copy.wav');
            const box = await knobBox('mix');
            const before = (await values()).mix;
            await page.mouse.move(box.x + box.width / 2, box.y + 30);
            await page.mouse.down();
            await page.mouse.move(box.x + box.width / 2, box.y + 55, { steps: 5 });
            await page.mouse.up();
            const afterDrag = (await values()).mix;
            // 25 pixels down of the 250 that span the range: a tenth of it.
            if (!(Math.abs(afterDrag - (before - 10)) < 0.05))
                fail('mix after dragging 25 pixels down: ' + afterDrag + ' (from ' + before + ')');

            const fineBox = await knobBox('rightFine');
            await page.mouse.move(fineBox.x + fineBox.width / 2, fineBox.y + 40);
            await page.mouse.wheel({ deltaY: -100 });
            await page.waitForFunction(() => window.tovi.values().rightFine === 1);

            await setWithKeys('leftPitch', 12); // -2400 + 12 steps of 100
            await page.focus('#knob-leftFeedback');
            for (let i = 0; i < 353; ++i)
                await page.keyboard.press('ArrowRight');
            const set = await values();
            if (set.leftPitch !== -1200 || Math.abs(set.leftFeedback - 35.3) > 1e-4)
                fail('after the keys: leftPitch ' + set.leftPitch + ', leftFeedback ' + set.leftFeedback);
            const ariaNow = await page.$eval('#knob-leftPitch', (k) => k.getAttribute('aria-valuenow'));
            if (ariaNow !== '-1200')
                fail('aria-valuenow of leftPitch: ' + ariaNow);

            const wav = await downloadFrom('render');
            tovi('input.wav', 'expected.wav', ...settingsArgs({ mix: afterDrag, rightFine: 1, leftPitch: -1200, leftFeedback: 35.3 }));
            const expected = readFileSync(join(work, 'expected.wav'));
            const samples = (b) => { const at = b.indexOf('data') + 8; return b.subarray(at, at + b.readUInt32LE(at - 4)); };
            sameBytes(samples(wav), samples(expected), 'the page\'s render and tovi-render\'s (with the tail) samples');

            await page.click('#knob-leftPitch', { count: 2 });
            if ((await values()).leftPitch !== 0)
                fail('a double-click leaves leftPitch at ' + (await values()).leftPitch);
        },

        'the opened file plays live through the worklet, a knob turned while it plays, and stops': async () => {
            await page.click('#play');
            await page.waitForFunction(() => /^Playing/.test(document.getElementById('message').textContent), { timeout: 10000 });
            await page.focus('#knob-mix');
            await page.keyboard.press('ArrowDown');
            await new Promise((resolve) => setTimeout(resolve, 500));
            await page.click('#stop');
            await page.waitForFunction(() => document.getElementById('message').textContent === 'Stopped.');
            if (errors.length)
                fail(errors.join('\n'));
        },

        'the downloaded state and .vstpreset restore the same values in tovi-render and the hosted bundle': async () => {
            await setWithKeys('rightLength', 859); // 860 ms
            await setWithKeys('rightFine', 86); // -14 cents
            await setWithKeys('mix', 333); // 33.3 %
            // Values whose text the plug-in writes with its zeros cut (62.5), and with a decimal
            // though whole (2.0).
            await page.evaluate(() => window.tovi.set({ leftFeedback: 62.5, leftFine: 2 }));
            const pageValues = await values();
            const state = await downloadFrom('save-state');

            // The same values set in the plug-in save the same bytes.
            tovi('input.wav', 'unused.wav', '--no-tail', '--save-state', 'plugin.state', ...settingsArgs(pageValues));
            sameBytes(state, readFileSync(join(work, 'plugin.state')), 'the page\'s state and the plug-in\'s');

            // The page's state restored by tovi-render through the bundle, saved again unchanged.
            writeFileSync(join(work, 'page.state'), state);
            tovi('input.wav', 'unused.wav', '--no-tail', '--load-state', 'page.state', '--save-state', 'restored.state');
            sameBytes(readFileSync(join(work, 'restored.state')), state, 'the state restored by tovi-render and saved again');

            // The preset imported by the framework's VST3 host into the bundle.
            writeFileSync(join(work, 'page.vstpreset'), await downloadFrom('save-preset'));
            execFileSync(presetCheck, [bundleLink, 'page.vstpreset', 'from-preset.state'], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
            sameBytes(readFileSync(join(work, 'from-preset.state')), state, 'the state after importing the .vstpreset');
        },

        'a state saved by the plug-in sets the page\'s knobs': async () => {
            const saved = { leftLength: 17, rightPitch: 700, leftFine: -100, rightFeedback: 94.9, mix: 0.1 };
            tovi('input.wav', 'unused.wav', '--no-tail', '--save-state', 'from-plugin.state', ...settingsArgs(saved));
            await upload('state-file', readFileSync(join(work, 'from-plugin.state')), 'from-plugin.state');
            const opened = await values();
            for (const [id, value] of Object.entries(saved))
                if (Math.abs(opened[id] - value) > 1e-4)
                    fail(id + ' is ' + opened[id] + ' on the page, ' + value + ' in the state');
            const aria = await page.$eval('#knob-rightFeedback', (k) => k.getAttribute('aria-valuetext'));
            if (aria !== '94.9 %')
                fail('the right feedback knob says ' + aria);
            // Dropped on the page, a state is recognised by its header and opened the same way.
            await page.evaluate(() => window.tovi.set({ leftLength: 1300, mix: 100 }));
            const dropped = await page.evaluate(async (bytes) => {
                const files = new DataTransfer();
                files.items.add(new File([new Uint8Array(bytes)], 'dropped.state'));
                document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
                await new Promise((resolve) => setTimeout(resolve, 300));
                return window.tovi.values();
            }, Array.from(readFileSync(join(work, 'from-plugin.state'))));
            if (dropped.leftLength !== 17 || Math.abs(dropped.mix - 0.1) > 1e-4)
                fail('after dropping the state: leftLength ' + dropped.leftLength + ', mix ' + dropped.mix);

            const shown = await page.evaluate(() => Array.from(window.tovi.state()));
            sameBytes(Buffer.from(shown), readFileSync(join(work, 'from-plugin.state')), 'the page\'s state after opening the plug-in\'s');
        },

        'bad files and a denied microphone get a message on the page': async () => {
            const cases = [
                ['state-file', Buffer.from('RIFF....WAVEfmt not a state at all'), 'song.wav', /not a saved state of this plug-in/],
                ['state-file', Buffer.concat([Buffer.from('VC2!'), Buffer.from([20, 0, 0, 0]), Buffer.from('<PARAMETERS><PARAM')]), 'cut.state', /not well-formed XML/],
                ['audio-file', Buffer.from('this is no sound the browser can decode'), 'notes.txt', /cannot decode "notes.txt"/],
            ];
            for (const [input, bytes, name, expected] of cases) {
                await upload(input, bytes, name);
                const [text, isError] = await page.$eval('#message', (m) => [m.textContent, m.classList.contains('error')]);
                if (!expected.test(text) || !isError)
                    fail(name + ': the page says "' + text + '"');
            }
            // Chromium runs with a fake microphone: what stops it here is the refused permission.
            await page.browserContext().overridePermissions(url, []);
            await page.$eval('#message', (m) => { m.textContent = ''; m.className = ''; });
            await page.click('#microphone');
            await page.waitForFunction(() => document.getElementById('message').classList.contains('error'), { timeout: 10000 });
            const text = await message();
            if (!/microphone was not allowed/.test(text))
                fail('a denied microphone: "' + text + '"');
        },

        'the face matches the native editor outside the rows of text': async () => {
            const settings = { leftLength: 860, leftPitch: -1200, leftFine: -14, leftFeedback: 35.3, rightPitch: 700, rightFeedback: 62.5, mix: 50 };
            await page.evaluate((s) => window.tovi.set(s), settings);
            await page.evaluate(() => document.activeElement && document.activeElement.blur());
            const editor = await page.$('#editor');
            await editor.screenshot({ path: join(work, 'page.png') });
            execFileSync(editorRenderer, [join(work, 'native.png'), ...settingsArgs(settings)], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
            const result = await page.evaluate(compareImages, 'files/page.png', 'files/native.png');
            console.log('      ' + result.compared + ' tiles compared, ' + result.skipped + ' in rows of text skipped');
            if (result.problem)
                fail(result.problem);
        },

        'no console errors on the way': () => { if (errors.length) fail(errors.join('\n')); },
    };

    failed = await runChecks(checks, process.argv.slice(2));
} finally {
    await closeChromium(browser);
    server.close();
}
process.exit(failed ? 1 : 0);

// Runs in the page: the editor test's tile comparison. Both images are smoothed over 3 x 3
// pixels; a 16 x 16 tile differs when more than 12 of its pixels differ by over 40 in a channel,
// or its median difference is over 4. Tiles that touch a row of text are left out: the browser
// draws text with fonts and hinting of its own.
async function compareImages(actualUrl, expectedUrl) {
    const textRows = [[59, 89], [106, 168], [197, 240], [354, 378], [417, 435], [506, 530]];
    const pixels = async (source) => {
        const image = new Image();
        image.src = source;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const g = canvas.getContext('2d');
        g.drawImage(image, 0, 0);
        return g.getImageData(0, 0, image.width, image.height);
    };
    const [a, b] = [await pixels(actualUrl), await pixels(expectedUrl)];
    if (a.width !== b.width || a.height !== b.height)
        return { problem: 'the page is ' + a.width + ' x ' + a.height + ', the editor ' + b.width + ' x ' + b.height };

    const smoothed = (image, x, y, channel) => {
        let sum = 0, count = 0;
        for (let dy = -1; dy <= 1; ++dy)
            for (let dx = -1; dx <= 1; ++dx)
                if (x + dx >= 0 && x + dx < image.width && y + dy >= 0 && y + dy < image.height) {
                    sum += image.data[4 * ((y + dy) * image.width + x + dx) + channel];
                    ++count;
                }
        return Math.floor(sum / count);
    };
    const tiles = [];
    let compared = 0, skipped = 0;
    for (let tileY = 0; tileY < a.height; tileY += 16) {
        const inText = textRows.some(([top, bottom]) => tileY < bottom && tileY + 16 > top);
        for (let tileX = 0; tileX < a.width; tileX += 16) {
            if (inText) { ++skipped; continue; }
            ++compared;
            const distances = [];
            for (let y = tileY; y < Math.min(tileY + 16, a.height); ++y)
                for (let x = tileX; x < Math.min(tileX + 16, a.width); ++x) {
                    let distance = 0;
                    for (let c = 0; c < 4; ++c)
                        distance = Math.max(distance, Math.abs(smoothed(a, x, y, c) - smoothed(b, x, y, c)));
                    distances.push(distance);
                }
            const clearly = distances.filter((d) => d > 40).length;
            distances.sort((p, q) => p - q);
            const median = distances[Math.floor(distances.length / 2)];
            if (clearly > 12 || median > 4)
                tiles.push('(' + tileX + ', ' + tileY + '): ' + clearly + ' pixels, median ' + median);
        }
    }
    return { compared, skipped, problem: tiles.length ? 'differs in ' + tiles.length + ' tiles, first ' + tiles.slice(0, 6).join('; ') : '' };
}
