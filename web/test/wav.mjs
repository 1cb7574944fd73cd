// Stereo 32-bit float WAV files for the tests' fixtures.

// `sample(n, channel)` gives each sample; the file holds `frames` frames at `rate`.
export function floatWav(rate, frames, sample) {
    const bytes = Buffer.alloc(44 + frames * 8);
    bytes.write('RIFF', 0);
    bytes.writeUInt32LE(36 + frames * 8, 4);
    bytes.write('WAVEfmt ', 8);
    bytes.writeUInt32LE(16, 16);
    bytes.writeUInt16LE(3, 20); // IEEE float
    bytes.writeUInt16LE(2, 22);
    bytes.writeUInt32LE(rate, 24);
    bytes.writeUInt32LE(rate * 8, 28);
    bytes.writeUInt16LE(8, 32);
    bytes.writeUInt16LE(32, 34);
    bytes.write('data', 36);
    bytes.writeUInt32LE(frames * 8, 40);
    for (let n = 0; n < frames; ++n)
        for (let channel = 0; channel < 2; ++channel)
            bytes.writeFloatLE(sample(n, channel), 44 + 8 * n + 4 * channel);
    return bytes;
}
