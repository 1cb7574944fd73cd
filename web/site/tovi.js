// The page: the editor's face with nine knobs, sound in (a file played in a loop, or the
// microphone) through the effect live, rendering to a WAV file, and the plug-in's settings as
// files. The voices run in an AudioWorklet from the same WebAssembly module the page reads its
// parameter table from.

import { instantiate } from './tovi-imports.js';
import { editorWidth, editorHeight, knobOrder, knobBounds, valueBoxHeight, paintPanel, paintKnob } from './tovi-face.js';
import { UserError, readState, stateBytes, vstPresetBytes } from './tovi-state.js';

const tailSeconds = 6; // the plug-in's tail, which a render appends
const defaultBlockSize = 512; // the renderer's

const wasmModule = await WebAssembly.compile(await (await fetch('tovi.wasm')).arrayBuffer());
const api = instantiate(wasmModule);

function cString(pointer) {
    const bytes = new Uint8Array(api.memory.buffer, pointer);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
}

// The parameter table, in the host's order, as the module holds it.
const parameters = Array.from({ length: api.tovi_parameter_count() }, (_, index) => ({
    index,
    id: cString(api.tovi_parameter_id(index)),
    name: cString(api.tovi_parameter_name(index)),
    unit: cString(api.tovi_parameter_unit(index)),
    minimum: api.tovi_parameter_minimum(index),
    maximum: api.tovi_parameter_maximum(index),
    step: api.tovi_parameter_step(index),
    defaultValue: api.tovi_parameter_default(index),
    decimals: api.tovi_parameter_decimals(index),
}));
const parameterById = Object.fromEntries(parameters.map((p) => [p.id, p]));

// What the plug-in holds when set to this value: clamped, snapped, through its 0..1 form.
const valueAsSet = (parameter, value) => api.tovi_value_as_set(parameter.index, value);

const values = Object.fromEntries(parameters.map((p) => [p.id, p.defaultValue]));

// ---------------------------------------------------------------------------------------------
// Messages: every failure is said on the page.

const messageLine = document.getElementById('message');

function say(text, isError = false) {
    messageLine.textContent = text;
    messageLine.classList.toggle('error', isError);
    messageLine.setAttribute('role', isError ? 'alert' : 'status');
}

async function reporting(action) {
    try {
        await action();
    } catch (error) {
        say(error instanceof UserError ? error.message : 'Something went wrong: ' + (error && error.message ? error.message : error), true);
    }
}

// ---------------------------------------------------------------------------------------------
// Audio: a live context when the user plays, offline contexts for renders.

let live = null; // { context, node, source, stream }

function workletOptions(context, extra = {}) {
    return {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 2,
        channelCountMode: 'explicit',
        // A mono source (a microphone) is heard on both channels, as a mono file is by the renderer.
        channelInterpretation: 'speakers',
        processorOptions: {
            module: wasmModule,
            values: parameters.map((p) => [p.index, values[p.id]]),
            ...extra,
        },
    };
}

// Renders the channels offline through the page's worklet: the output's length is the input's.
// `settings` maps parameter IDs to values in their own units; the others stay at their defaults.
// `changes` ([{ seconds, id, value }]) are applied from the first block that starts at or after
// their sample, as tovi-render's --at does.
async function render(channels, sampleRate, settings = {}, blockSize = defaultBlockSize, changes = []) {
    if (!Array.isArray(channels) || channels.length !== 2 || !channels.every((c) => c instanceof Float32Array) || channels[0].length !== channels[1].length)
        throw new TypeError('channels: two Float32Arrays of the same length');
    if (!Number.isInteger(blockSize) || blockSize < 1 || blockSize > api.tovi_block_capacity())
        throw new RangeError('blockSize: a whole number from 1 to ' + api.tovi_block_capacity());

    const parameterOf = (id) => {
        if (!parameterById[id])
            throw new RangeError('unknown parameter "' + id + '"; known: ' + parameters.map((p) => p.id).join(', '));
        return parameterById[id];
    };
    const startValues = parameters.map((p) => [p.index, p.defaultValue]);
    for (const [id, value] of Object.entries(settings))
        startValues[parameterOf(id).index][1] = Number(value);

    const timed = changes.map((c, order) => ({ sample: Math.round(c.seconds * sampleRate), index: parameterOf(c.id).index, value: Number(c.value), order }))
                         .sort((a, b) => a.sample - b.sample || a.order - b.order);

    const context = new OfflineAudioContext(2, 128, sampleRate);
    await context.audioWorklet.addModule('tovi-worklet.js');
    const options = workletOptions(context, {
        values: startValues,
        render: { left: channels[0], right: channels[1], blockSize, changes: timed },
    });
    const node = new AudioWorkletNode(context, 'tovi', options);
    const result = new Promise((resolve) => { node.port.onmessage = (event) => resolve(event.data); });
    node.connect(context.destination);
    await context.startRendering();
    const { left, right } = await result;
    return [left, right];
}

// ---------------------------------------------------------------------------------------------
// Sound in: a file decoded at its own rate where the browser can tell it, else at the output's.

let loaded = null; // { name, sampleRate, channels: [left, right] }

function wavSampleRate(bytes) {
    const view = new DataView(bytes);
    if (bytes.byteLength < 28 || view.getUint32(0, false) !== 0x52494646 || view.getUint32(8, false) !== 0x57415645)
        return null;
    return view.getUint32(24, true);
}

async function decodeFile(file) {
    const bytes = await file.arrayBuffer();
    const rate = wavSampleRate(bytes) || 48000;
    const context = new OfflineAudioContext(2, 1, rate);
    let buffer;
    try {
        buffer = await context.decodeAudioData(bytes.slice(0));
    } catch {
        throw new UserError('The browser cannot decode "' + file.name + '" as audio. Try a WAV, FLAC, MP3 or Ogg file.');
    }
    const left = buffer.getChannelData(0).slice();
    const right = buffer.numberOfChannels > 1 ? buffer.getChannelData(1).slice() : left.slice();
    return { name: file.name, sampleRate: buffer.sampleRate, channels: [left, right] };
}

async function stopLive() {
    if (!live)
        return;
    if (live.stream)
        live.stream.getTracks().forEach((t) => t.stop());
    await live.context.close();
    live = null;
    updateButtons();
}

async function startLive(makeSource) {
    await stopLive();
    const context = new AudioContext();
    await context.audioWorklet.addModule('tovi-worklet.js');
    const node = new AudioWorkletNode(context, 'tovi', workletOptions(context));
    node.connect(context.destination);
    live = { context, node };
    try {
        await makeSource(context, node);
    } catch (error) {
        await stopLive();
        throw error;
    }
    await context.resume();
    updateButtons();
}

function playFile() {
    return startLive(async (context, node) => {
        const buffer = new AudioBuffer({ numberOfChannels: 2, length: loaded.channels[0].length, sampleRate: loaded.sampleRate });
        buffer.copyToChannel(loaded.channels[0], 0);
        buffer.copyToChannel(loaded.channels[1], 1);
        const source = new AudioBufferSourceNode(context, { buffer, loop: true });
        source.connect(node);
        source.start();
        say('Playing "' + loaded.name + '" in a loop through the effect.');
    });
}

function playMicrophone() {
    return startLive(async (context, node) => {
        let stream;
        try {
            stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
        } catch (error) {
            throw new UserError(error && error.name === 'NotAllowedError'
                ? 'The microphone was not allowed. Allow it in the browser\'s site settings to play through the effect live.'
                : 'No microphone could be opened (' + (error && error.message ? error.message : error) + ').');
        }
        live.stream = stream;
        context.createMediaStreamSource(stream).connect(node);
        say('The microphone plays through the effect. Use headphones to avoid feedback.');
    });
}

// ---------------------------------------------------------------------------------------------
// Files out.

function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// A stereo 32-bit float WAV file.
function wavBytes(channels, sampleRate) {
    const frames = channels[0].length;
    const bytes = new ArrayBuffer(44 + frames * 8);
    const view = new DataView(bytes);
    const ascii = (offset, text) => [...text].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)));
    ascii(0, 'RIFF');
    view.setUint32(4, 36 + frames * 8, true);
    ascii(8, 'WAVEfmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 3, true); // IEEE float
    view.setUint16(22, 2, true);
    view.setUint32(24, sampleRate, true);
    view.setUint32(28, sampleRate * 8, true);
    view.setUint16(32, 8, true);
    view.setUint16(34, 32, true);
    ascii(36, 'data');
    view.setUint32(40, frames * 8, true);
    for (let n = 0; n < frames; ++n) {
        view.setFloat32(44 + n * 8, channels[0][n], true);
        view.setFloat32(48 + n * 8, channels[1][n], true);
    }
    return bytes;
}

async function renderToWav() {
    if (!loaded)
        throw new UserError('Open an audio file first: Render plays the whole file through the effect.');
    say('Rendering "' + loaded.name + '"…');
    const tail = Math.round(tailSeconds * loaded.sampleRate);
    const withTail = loaded.channels.map((c) => { const t = new Float32Array(c.length + tail); t.set(c); return t; });
    const output = await render(withTail, loaded.sampleRate, { ...values }, defaultBlockSize);
    const name = loaded.name.replace(/\.[^.]*$/, '') + ' (TOVI DORORUV DEVOZ).wav';
    download(wavBytes(output, loaded.sampleRate), name, 'audio/wav');
    say('Rendered "' + name + '": ' + (output[0].length / loaded.sampleRate).toFixed(1) + ' s at ' + loaded.sampleRate + ' Hz, the 6 s tail included.');
}

const currentState = () => stateBytes(values);

async function openState(file) {
    const read = readState(new Uint8Array(await file.arrayBuffer()), parameters);
    for (const [id, value] of Object.entries(read))
        setValue(parameterById[id], value);
    say('Opened the settings in "' + file.name + '".');
}

// ---------------------------------------------------------------------------------------------
// The face and the knobs.

const editor = document.getElementById('editor');
const face = document.getElementById('face');
const knobs = {};

// Canvases hold a pixel per screen pixel, so the face stays sharp on dense screens.
const pixelRatio = Math.max(1, Math.min(3, Math.round(window.devicePixelRatio || 1)));

function sharpContext(canvas, width, height) {
    if (canvas.width !== width * pixelRatio) {
        canvas.width = width * pixelRatio;
        canvas.height = height * pixelRatio;
        canvas.style.width = width + 'px';
        canvas.style.height = height + 'px';
    }
    const g = canvas.getContext('2d');
    g.setTransform(pixelRatio, 0, 0, pixelRatio, 0, 0);
    return g;
}

function drawFace() {
    paintPanel(sharpContext(face, editorWidth, editorHeight), values);
}

function positionOf(parameter) {
    return (values[parameter.id] - parameter.minimum) / (parameter.maximum - parameter.minimum);
}

// As the knob's value box prints it: whole steps without decimals, tenths with one.
function valueBoxText(parameter) {
    const value = values[parameter.id];
    return parameter.decimals > 0 ? value.toFixed(parameter.decimals) : String(Math.round(value));
}

function drawKnob(parameter) {
    const knob = knobs[parameter.id];
    paintKnob(sharpContext(knob.canvas, knob.width, knob.height), knob.width, knob.height, positionOf(parameter));
    knob.box.textContent = valueBoxText(parameter);
    knob.element.setAttribute('aria-valuenow', String(values[parameter.id]));
    knob.element.setAttribute('aria-valuetext', valueBoxText(parameter) + ' ' + parameter.unit);
}

function setValue(parameter, value) {
    const heard = valueAsSet(parameter, value);
    if (Number.isNaN(heard) || heard === values[parameter.id])
        return;
    values[parameter.id] = heard;
    if (live)
        live.node.port.postMessage({ index: parameter.index, value: heard });
    drawKnob(parameter);
    drawFace();
}

// The framework's rotary knob: dragging up or right turns it up, 250 pixels over the whole range.
const dragPixelsForRange = 250;

function makeKnob(parameter, i) {
    const bounds = knobBounds(i).knob;
    const element = document.createElement('div');
    element.className = 'knob';
    element.id = 'knob-' + parameter.id;
    element.tabIndex = 0;
    element.setAttribute('role', 'slider');
    element.setAttribute('aria-label', parameter.name);
    element.setAttribute('aria-valuemin', String(parameter.minimum));
    element.setAttribute('aria-valuemax', String(parameter.maximum));
    Object.assign(element.style, { left: bounds.x + 'px', top: bounds.y + 'px', width: bounds.w + 'px', height: bounds.h + 'px' });

    const canvas = document.createElement('canvas');
    const box = document.createElement('div');
    box.className = 'value-box';
    box.setAttribute('aria-hidden', 'true');
    element.append(canvas, box);
    editor.append(element);
    knobs[parameter.id] = { element, canvas, box, width: bounds.w, height: bounds.h - valueBoxHeight };

    const span = parameter.maximum - parameter.minimum;
    let drag = null;

    element.addEventListener('pointerdown', (event) => {
        element.focus();
        element.setPointerCapture(event.pointerId);
        drag = { x: event.clientX, y: event.clientY, value: values[parameter.id] };
        event.preventDefault();
    });
    element.addEventListener('pointermove', (event) => {
        if (!drag)
            return;
        const scale = editor.getBoundingClientRect().width / editorWidth;
        const moved = ((event.clientX - drag.x) - (event.clientY - drag.y)) / scale;
        setValue(parameter, drag.value + moved / dragPixelsForRange * span);
    });
    const endDrag = () => { drag = null; };
    element.addEventListener('pointerup', endDrag);
    element.addEventListener('pointercancel', endDrag);
    element.addEventListener('dblclick', () => setValue(parameter, parameter.defaultValue));
    element.addEventListener('wheel', (event) => {
        event.preventDefault();
        setValue(parameter, values[parameter.id] + (event.deltaY < 0 ? 1 : -1) * parameter.step);
    }, { passive: false });
    element.addEventListener('keydown', (event) => {
        const current = values[parameter.id];
        const bigStep = Math.max(parameter.step, span / 10);
        const moves = {
            ArrowUp: current + parameter.step, ArrowRight: current + parameter.step,
            ArrowDown: current - parameter.step, ArrowLeft: current - parameter.step,
            PageUp: current + bigStep, PageDown: current - bigStep,
            Home: parameter.minimum, End: parameter.maximum,
        };
        if (event.key in moves) {
            event.preventDefault();
            setValue(parameter, moves[event.key]);
        }
    });
    drawKnob(parameter);
}

knobOrder.forEach((id, i) => makeKnob(parameterById[id], i));
drawFace();

// The face keeps its proportions and shrinks to fit a narrow screen.
function fitToScreen() {
    const stage = document.getElementById('stage');
    const scale = Math.min(1, stage.clientWidth / editorWidth);
    editor.style.transform = 'scale(' + scale + ')';
    stage.style.height = editorHeight * scale + 'px';
}
window.addEventListener('resize', fitToScreen);
fitToScreen();

// ---------------------------------------------------------------------------------------------
// Buttons and dropped files.

const button = (id) => document.getElementById(id);
const audioPicker = button('audio-file');
const statePicker = button('state-file');

function updateButtons() {
    button('play').disabled = !loaded;
    button('render').disabled = !loaded;
    button('stop').disabled = !live;
}

async function openAudio(file) {
    say('Decoding "' + file.name + '"…');
    loaded = await decodeFile(file);
    updateButtons();
    say('Opened "' + file.name + '" (' + (loaded.channels[0].length / loaded.sampleRate).toFixed(1) + ' s at ' + loaded.sampleRate + ' Hz). Play it, or Render it to a WAV file.');
}

// A dropped file is a saved state when it carries the state's header, else sound.
async function openDropped(file) {
    const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
    const isState = head.length === 4 && new TextDecoder().decode(head) === 'VC2!';
    await (isState ? openState(file) : openAudio(file));
}

button('open-audio').addEventListener('click', () => audioPicker.click());
audioPicker.addEventListener('change', () => reporting(async () => { if (audioPicker.files[0]) await openAudio(audioPicker.files[0]); audioPicker.value = ''; }));
button('open-state').addEventListener('click', () => statePicker.click());
statePicker.addEventListener('change', () => reporting(async () => { if (statePicker.files[0]) await openState(statePicker.files[0]); statePicker.value = ''; }));
button('play').addEventListener('click', () => reporting(playFile));
button('microphone').addEventListener('click', () => reporting(playMicrophone));
button('stop').addEventListener('click', () => reporting(async () => { await stopLive(); say('Stopped.'); }));
button('render').addEventListener('click', () => reporting(renderToWav));
button('save-state').addEventListener('click', () => { download(currentState(), 'TOVI DORORUV DEVOZ.state', 'application/octet-stream'); say('Downloaded the settings as the plug-in saves them; tovi-render --load-state reads this file.'); });
button('save-preset').addEventListener('click', () => { download(vstPresetBytes(currentState()), 'TOVI DORORUV DEVOZ.vstpreset', 'application/octet-stream'); say('Downloaded a VST3 preset; import it in your DAW\'s preset browser.'); });

document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    if (file)
        reporting(() => openDropped(file));
});
updateButtons();

// One function for scripts and tests: render(channels, sampleRate, settings, blockSize).
window.tovi = {
    render,
    parameters: parameters.map(({ index, ...rest }) => rest),
    values: () => ({ ...values }),
    // Sets knobs by parameter ID, in their own units, as the user would turn them.
    set: (settings) => Object.entries(settings).forEach(([id, value]) => setValue(parameterById[id], value)),
    state: () => currentState(),
    vstPreset: () => vstPresetBytes(currentState()),
};
document.documentElement.dataset.ready = 'true';
