// The page's offline render (window.tovi.render) against the native renderer through the VST3
// bundle, for the render table the Windows and arm64 builds are held to (scripts/compare-renders.sh:
// its fixtures and cases are read from that script), each case at blocks of 128 and 512. The
// outputs must be the same to the last bit.
//
//   node render-test.mjs   with TOVI_SITE, TOVI_RENDER, TOVI_BUNDLE, TOVI_SOURCE, TOVI_WORK set

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { closeChromium, launchChromium, openPage, runChecks, startServer } from './browser.mjs';
import { floatWav } from './wav.mjs';

const env = (name) => { if (!process.env[name]) throw new Error(name + ' is not set'); return process.env[name]; };
const site = env('TOVI_SITE'), renderer = env('TOVI_RENDER'), bundle = env('TOVI_BUNDLE');
const source = env('TOVI_SOURCE'), work = env('TOVI_WORK');
const compareScript = join(source, 'scripts/compare-renders.sh');

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const bundleLink = join(work, 'TOVI DORORUV DEVOZ.vst3');
symlinkSync(bundle, bundleLink);

// The fixtures: the script's own generator, run here.
const scriptText = readFileSync(compareScript, 'utf8');
const generator = scriptText.match(/python3 - <<'PY'\n([\s\S]*?)\nPY\n/)[1];
execFileSync('/usr/bin/python3', ['-'], { cwd: work, input: generator });

// The cases, expanded by bash from the script's own lines (its variables and its case list).
const definitions = scriptText.match(/\npitched=[\s\S]*?\ncases=\([\s\S]*?\n\)\n/)[0];
const cases = execFileSync('bash', ['-c', definitions + '\nprintf "%s\\n" "${cases[@]}"'], { encoding: 'utf8' })
    .trim().split('\n').map((line) => {
        const [name, , input, argumentText] = line.split('|');
        return { name, input, args: argumentText.split(/\s+/).filter(Boolean) };
    });
const pitchedArgs = cases.find((c) => c.name === 'pitched').args.filter((a) => a.includes('='));
if (cases.length < 10)
    throw new Error('read only ' + cases.length + ' cases from ' + compareScript);

// Noise between 1.2e-38 and 4e-38, either sign: normal floats whose products underflow.
function writeTinyNoise(name, rate, seconds) {
    let seed = 0x70E1;
    const next = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return seed / 4294967296; };
    writeFileSync(join(work, name), floatWav(rate, Math.round(rate * seconds), () => (next() < 0.5 ? -1 : 1) * (1.2e-38 + 2.8e-38 * next())));
}

// tovi-render's arguments as the page's: settings, timed changes, whether the tail is rendered.
// The block size is the test's; the output is compared as floats, whatever --bits the case writes.
function pageArguments(args) {
    const settings = {}, changes = [];
    let tail = true;
    for (let i = 0; i < args.length; ++i) {
        const assignment = (text) => { const [id, value] = text.split('='); return { id, value: Number(value) }; };
        if (args[i] === '--no-tail') tail = false;
        else if (args[i] === '--block' || args[i] === '--bits') ++i;
        else if (args[i] === '--at') { const seconds = Number(args[++i]); changes.push({ seconds, ...assignment(args[++i]) }); }
        else { const { id, value } = assignment(args[i]); settings[id] = value; }
    }
    return { settings, changes, tail };
}

// The native side on the fastest path its processor has, as a user's host runs it.
const nativeEnvironment = { ...process.env };
delete nativeEnvironment.TOVI_INSTRUCTION_SET;

function nativeRender(c, blockSize, output) {
    const args = c.args.filter((a, i) => !['--block', '--bits'].includes(a) && !['--block', '--bits'].includes(c.args[i - 1]));
    execFileSync(renderer, ['--plugin', bundleLink, '--force', '--block', String(blockSize), c.input, output, ...args],
                 { cwd: work, env: nativeEnvironment, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Runs in the page: reads both WAVs (32-bit float, bits kept as they are), renders the input, and
// compares the bits of every sample.
async function renderAndCompare(input, expected, job) {
    const floats = async (name) => {
        const bytes = await (await fetch('files/' + name)).arrayBuffer();
        const view = new DataView(bytes);
        let offset = 12, rate = 0;
        while (offset + 8 <= bytes.byteLength) {
            const id = String.fromCharCode(...new Uint8Array(bytes, offset, 4));
            const size = view.getUint32(offset + 4, true);
            if (id === 'fmt ') rate = view.getUint32(offset + 12, true);
            if (id === 'data') {
                const all = new Float32Array(bytes.slice(offset + 8, offset + 8 + size));
                const frames = all.length / 2;
                const left = new Float32Array(frames), right = new Float32Array(frames);
                for (let n = 0; n < frames; ++n) { left[n] = all[2 * n]; right[n] = all[2 * n + 1]; }
                return { rate, channels: [left, right] };
            }
            offset += 8 + size + (size & 1);
        }
        throw new Error(name + ' has no data');
    };
    const [inputWav, expectedWav] = [await floats(input), await floats(expected)];
    let [left, right] = inputWav.channels;
    if (job.tail) {
        const frames = left.length + Math.round(6 * inputWav.rate);
        const extend = (c) => { const e = new Float32Array(frames); e.set(c); return e; };
        [left, right] = [extend(left), extend(right)];
    }
    const output = await window.tovi.render([left, right], inputWav.rate, job.settings, job.blockSize, job.changes);
    let differing = 0, first = -1, largest = 0;
    for (let ch = 0; ch < 2; ++ch) {
        const a = new Uint32Array(output[ch].buffer), b = new Uint32Array(expectedWav.channels[ch].buffer);
        if (a.length !== b.length)
            return { problem: 'length ' + a.length + ', native ' + b.length };
        for (let n = 0; n < a.length; ++n)
            if (a[n] !== b[n]) {
                differing++;
                if (first < 0) first = n;
                largest = Math.max(largest, Math.abs(output[ch][n] - expectedWav.channels[ch][n]));
            }
    }
    return { differing, first, largest, frames: left.length };
}

const { server, url } = await startServer(site, work);
const browser = await launchChromium();
let failed = 0;
try {
    const { page, errors } = await openPage(browser, url);
    const checks = {};
    for (const c of cases)
        for (const blockSize of [128, 512])
            checks[c.name + ' at blocks of ' + blockSize] = async () => {
                const expected = 'native-' + c.name + '-' + blockSize + '.wav';
                nativeRender(c, blockSize, expected);
                const result = await page.evaluate(renderAndCompare, c.input, expected, { ...pageArguments(c.args), blockSize });
                if (result.problem || result.differing !== 0)
                    throw new Error(result.problem || result.differing + ' of ' + 2 * result.frames + ' samples differ, the first at frame '
                                    + result.first + ', by up to ' + result.largest);
            };
    // Noise just above the smallest normal float, whose products and sums underflow inside the
    // voices: the browser build flushes them as the plug-in's processor does.
    checks['a signal near the smallest normal float, at blocks of 128'] = async () => {
        writeTinyNoise('in-tiny.wav', 44100, 1.5);
        const c = { name: 'tiny', input: 'in-tiny.wav', args: ['--no-tail', ...pitchedArgs] };
        nativeRender(c, 128, 'native-tiny.wav');
        const result = await page.evaluate(renderAndCompare, c.input, 'native-tiny.wav', { ...pageArguments(c.args), blockSize: 128 });
        if (result.problem || result.differing !== 0)
            throw new Error(result.problem || result.differing + ' of ' + 2 * result.frames + ' samples differ, the first at frame '
                            + result.first + ', by up to ' + result.largest);
    };
    checks['no console errors'] = () => { if (errors.length) throw new Error(errors.join('\n')); };
    failed = await runChecks(checks, process.argv.slice(2));
} finally {
    await closeChromium(browser);
    server.close();
}
process.exit(failed ? 1 : 0);
