// Every value each parameter can hold, as the browser build holds it (the module's valueAsSet),
// with the text the page writes for it in a saved state. One line per value:
//
//     ID FLOAT_BITS_HEX TEXT
//
// The native tests compare each text with the framework's (tests/web/StateTextTests.cpp).
//
//   node value-texts.mjs WASM

import { readFileSync } from 'node:fs';
import { instantiate } from '../site/tovi-imports.js';
import { valueText } from '../site/tovi-state.js';

const api = instantiate(new WebAssembly.Module(readFileSync(process.argv[2])));
const cString = (pointer) => { const bytes = new Uint8Array(api.memory.buffer, pointer); return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0))); };
const bits = new DataView(new ArrayBuffer(4));
const lines = [];

for (let index = 0; index < api.tovi_parameter_count(); ++index) {
    const minimum = api.tovi_parameter_minimum(index), maximum = api.tovi_parameter_maximum(index), step = api.tovi_parameter_step(index);
    for (let k = 0; k <= Math.round((maximum - minimum) / step); ++k) {
        const value = api.tovi_value_as_set(index, minimum + k * step);
        bits.setFloat32(0, value);
        lines.push(cString(api.tovi_parameter_id(index)) + ' ' + bits.getUint32(0).toString(16).padStart(8, '0') + ' ' + valueText(value));
    }
}
process.stdout.write(lines.join('\n') + '\n');
