// The effect inside the audio thread: one instance of the voices in the WebAssembly module, fed
// 128 frames at a time when it plays live, or a whole recording in blocks of any size when the
// page renders offline. Both ways run the same module and the same calls.

import { instantiate } from './tovi-imports.js';

class Voices {
    constructor(module, sampleRate) {
        this.api = instantiate(module);
        this.handle = this.api.tovi_create(sampleRate);
        this.capacity = this.api.tovi_block_capacity();
    }

    set(index, value) { this.api.tovi_set_parameter(this.handle, index, value); }

    // Views are made again for every block: memory may have grown since the last one.
    process(left, right, offset, count) {
        const memory = this.api.memory.buffer;
        const l = new Float32Array(memory, this.api.tovi_left(this.handle), count);
        const r = new Float32Array(memory, this.api.tovi_right(this.handle), count);
        l.set(left.subarray(offset, offset + count));
        r.set(right.subarray(offset, offset + count));
        this.api.tovi_process(this.handle, count);
        return [l, r];
    }
}

class ToviProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const job = options.processorOptions;
        this.voices = new Voices(job.module, sampleRate);

        for (const [index, value] of job.values)
            this.voices.set(index, value);

        this.port.onmessage = (event) => this.voices.set(event.data.index, event.data.value);

        if (job.render)
            this.port.postMessage(this.render(job.render));
    }

    // Like the renderer: blocks of the given size; a change waits for the first block that starts
    // at or after its sample.
    render({ left, right, blockSize, changes }) {
        const outLeft = new Float32Array(left.length);
        const outRight = new Float32Array(right.length);
        let next = 0;

        for (let start = 0; start < left.length; start += blockSize) {
            for (; next < changes.length && changes[next].sample <= start; ++next)
                this.voices.set(changes[next].index, changes[next].value);

            const count = Math.min(blockSize, left.length - start);
            const [l, r] = this.voices.process(left, right, start, count);
            outLeft.set(l, start);
            outRight.set(r, start);
        }

        return { left: outLeft, right: outRight };
    }

    process(inputs, outputs) {
        const input = inputs[0];
        const output = outputs[0];
        const frames = output[0].length;

        // No input connected: silence in, the tail of the voices out.
        const silence = new Float32Array(frames);
        const left = input.length > 0 ? input[0] : silence;
        const right = input.length > 1 ? input[1] : left;
        const [l, r] = this.voices.process(left, right, 0, frames);
        output[0].set(l);
        output[1].set(r);
        return true;
    }
}

registerProcessor('tovi', ToviProcessor);
