// The plug-in's saved state and the VST3 preset file, byte for byte as the plug-in and VST3
// hosts write them. Pure functions over bytes and values; no page, no audio.

const stateMagic = 0x21324356; // "VC2!"
const declaration = '<?xml version="1.0" encoding="UTF-8"?>';

// The class ID of the plug-in's VST3 component as a preset file names it: the framework's
// (0xABCDEF01, 0x9182FAEB, manufacturer code "Brlm", plug-in code "Trvs").
export const componentClassId = 'ABCDEF019182FAEB42726C6D54727673';

// A float's exact decimal expansion, rounded to `decimals` places with ties to even, as C's
// printf("%.*f") writes it (the framework writes numbers through it).
function fixed(value, decimals) {
    const view = new DataView(new ArrayBuffer(8));
    view.setFloat64(0, Math.abs(value));
    const bits = view.getBigUint64(0);
    const exponent = Number((bits >> 52n) & 0x7ffn);
    const fraction = bits & ((1n << 52n) - 1n);
    const mantissa = exponent === 0 ? fraction : fraction | (1n << 52n);
    const power = (exponent === 0 ? 1 : exponent) - 1075; // value = mantissa * 2^power

    // scaled = value * 10^decimals, as a fraction numerator / denominator.
    let numerator = mantissa * 10n ** BigInt(decimals);
    let denominator = 1n;
    if (power >= 0)
        numerator <<= BigInt(power);
    else
        denominator <<= BigInt(-power);

    let whole = numerator / denominator;
    const twiceRest = 2n * (numerator % denominator);
    if (twiceRest > denominator || (twiceRest === denominator && whole % 2n === 1n))
        whole += 1n;

    let digits = whole.toString().padStart(decimals + 1, '0');
    digits = decimals > 0 ? digits.slice(0, -decimals) + '.' + digits.slice(-decimals) : digits;
    return (value < 0 || Object.is(value, -0) ? '-' : '') + digits;
}

// How the framework's value tree writes a double: whole numbers with one decimal, others with
// about 17 significant digits and the trailing zeros cut, keeping one after the point.
export function valueText(value) {
    const magnitude = Math.abs(value);
    if (value === 0)
        return '0.0';
    if (magnitude >= 1e6 || magnitude <= 1e-5)
        throw new Error('no parameter of this plug-in holds ' + value);
    if (Number.isInteger(value))
        return fixed(value, 1);

    const decimals = magnitude < 1 ? (magnitude >= 0.1 ? 16 : magnitude >= 0.01 ? 17 : magnitude >= 0.001 ? 18 : magnitude >= 1e-4 ? 19 : 20)
                                   : magnitude < 10 ? 15 : magnitude < 100 ? 14 : magnitude < 1000 ? 13 : magnitude < 1e4 ? 12 : magnitude < 1e5 ? 11 : 10;
    return fixed(value, decimals).replace(/0+$/, '').replace(/\.$/, '.0');
}

function littleEndian32(bytes, offset) {
    return new DataView(bytes.buffer, bytes.byteOffset + offset, 4).getInt32(0, true);
}

// The plug-in's state for these values (by parameter ID), as a fresh instance saves it: the
// parameters in the order of their IDs.
export function stateBytes(values) {
    const ids = Object.keys(values).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    const text = declaration + ' <PARAMETERS>'
                 + ids.map((id) => '<PARAM id="' + id + '" value="' + valueText(values[id]) + '"/>').join('')
                 + '</PARAMETERS>';
    const xml = new TextEncoder().encode(text);
    const bytes = new Uint8Array(xml.length + 9);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, stateMagic, true);
    view.setUint32(4, xml.length, true);
    bytes.set(xml, 8);
    return bytes;
}

// An error whose message is written for the user and shown on the page as it is.
export class UserError extends Error {}

// The values a saved state sets, by parameter ID, read the way the plug-in restores them: the
// header checked, the text cut to the length field, each PARAM child that names a parameter
// read as a number (text that is no number reads as 0, no value as the default). The values
// are still to be clamped and snapped. Throws a UserError that says what is wrong.
export function readState(bytes, parameters) {
    const notOurs = 'is not a saved state of this plug-in';
    if (bytes.length < 9 || littleEndian32(bytes, 0) !== stateMagic)
        throw new UserError('This file ' + notOurs + ' (it does not start with the plug-in\'s "VC2!" header).');

    const length = littleEndian32(bytes, 4);
    if (length < 1)
        throw new UserError('This file ' + notOurs + ' (its header announces no text).');

    let text = bytes.subarray(8, 8 + Math.min(length, bytes.length - 8));
    const zero = text.indexOf(0);
    if (zero >= 0)
        text = text.subarray(0, zero);

    let xml;
    try {
        xml = new TextDecoder('utf-8', { fatal: true }).decode(text);
    } catch {
        throw new UserError('This file ' + notOurs + ' (its text is not UTF-8).');
    }

    const documentRead = new DOMParser().parseFromString(xml, 'application/xml');
    if (documentRead.getElementsByTagName('parsererror').length > 0 || !documentRead.documentElement)
        throw new UserError('This file ' + notOurs + ' (its text is not well-formed XML).');

    const values = {};
    for (const child of documentRead.documentElement.children) {
        const parameter = parameters.find((p) => p.id === child.getAttribute('id'));
        if (!parameter)
            continue;
        const written = child.getAttribute('value');
        const number = written === null ? parameter.defaultValue : parseFloat(written);
        values[parameter.id] = Number.isFinite(number) ? number : 0;
    }

    if (Object.keys(values).length === 0)
        throw new UserError('This file ' + notOurs + ': it sets none of its parameters.');
    return values;
}

// A VST3 preset file (the SDK's vstpresetfile.h): the header with the component's class ID,
// the plug-in's state as the component state chunk, then the list of chunks.
export function vstPresetBytes(state) {
    const headerSize = 4 + 4 + 32 + 8;
    const listOffset = headerSize + state.length;
    const bytes = new Uint8Array(listOffset + 4 + 4 + 4 + 8 + 8);
    const view = new DataView(bytes.buffer);
    const ascii = (offset, text) => bytes.set(new TextEncoder().encode(text), offset);

    ascii(0, 'VST3');
    view.setInt32(4, 1, true);
    ascii(8, componentClassId);
    view.setBigInt64(40, BigInt(listOffset), true);
    bytes.set(state, headerSize);
    ascii(listOffset, 'List');
    view.setInt32(listOffset + 4, 1, true);
    ascii(listOffset + 8, 'Comp');
    view.setBigInt64(listOffset + 12, BigInt(headerSize), true);
    view.setBigInt64(listOffset + 20, BigInt(state.length), true);
    return bytes;
}
