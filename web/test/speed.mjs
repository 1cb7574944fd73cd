// The voices' WebAssembly module in node, timed: prints the nanoseconds that SECONDS of stereo
// noise at 48 kHz take in blocks of 128 frames (the audio worklet's), after two seconds to let
// the voices settle. Called by the benchmarks (benchmarks/WebBenchmarks.cpp), which print it
// beside the native code.
//
//   node speed.mjs WASM SECONDS heavy|default

import { readFileSync } from 'node:fs';
import { instantiate } from '../site/tovi-imports.js';

const [wasmPath, secondsText, setting] = process.argv.slice(2);
const api = instantiate(new WebAssembly.Module(readFileSync(wasmPath)));
const sampleRate = 48000, blockSize = 128;
const voices = api.tovi_create(sampleRate);

// Both lengths 1 ms, pitches at their extremes, feedback 95 %, mix 50 %: as the native benchmark.
if (setting === 'heavy')
    [1, 1, 1200, -2400, 100, -100, 95, 95, 50].forEach((value, index) => api.tovi_set_parameter(voices, index, value));

let seed = 3;
const noise = Float32Array.from({ length: 2 * blockSize }, () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 1073741824 - 1; });

function run(frames) {
    for (let done = 0; done < frames; done += blockSize) {
        const memory = api.memory.buffer;
        new Float32Array(memory, api.tovi_left(voices), blockSize).set(noise.subarray(0, blockSize));
        new Float32Array(memory, api.tovi_right(voices), blockSize).set(noise.subarray(blockSize));
        api.tovi_process(voices, blockSize);
    }
}

run(2 * sampleRate);
const frames = Math.round(Number(secondsText) * sampleRate / blockSize) * blockSize;
const start = process.hrtime.bigint();
run(frames);
console.log(String(process.hrtime.bigint() - start) + ' ' + frames);
