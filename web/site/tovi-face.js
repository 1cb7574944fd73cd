// The editor's face drawn on canvases: the panel with its titles and live readouts, and the knob
// look. Geometry, colours and texts are the plug-in editor's, in the same drawing order.

export const editorWidth = 960;
export const editorHeight = 560;

export const palette = {
    bg: '#101014',
    panel: '#1e1d24',
    red: '#ca3040',
    pale: '#e3dce0',
    blue: '#202c6d',
    caption: '#c4b9c0',
};

const fontFamily = '"DejaVu Sans", "Verdana", sans-serif';
const font = (size, bold) => (bold ? 'bold ' : '') + size + 'px ' + fontFamily;

// The knobs' places: left voice, right voice (length, pitch, fine, feedback each), then mix.
// Each knob is its rotary area with the value box of 24 pixels below it.
export const knobOrder = ['leftLength', 'leftPitch', 'leftFine', 'leftFeedback',
                          'rightLength', 'rightPitch', 'rightFine', 'rightFeedback', 'mix'];
export const knobCaptions = ['LENGTH', 'PITCH', 'FINE', 'FEEDBACK', 'LENGTH', 'PITCH', 'FINE', 'FEEDBACK', 'MIX'];

export function knobBounds(i) {
    if (i < 8) {
        const x = 70 + 106 * (i % 4) + 430 * Math.floor(i / 4);
        return { knob: { x, y: 239, w: 88, h: 139 }, caption: { x: x - 7, y: 220, w: 102, h: 20 } };
    }
    return { knob: { x: 433, y: 438, w: 94, h: 92 }, caption: { x: 415, y: 417, w: 130, h: 18 } };
}

export const valueBoxHeight = 24;

// The readouts' texts, as the editor prints them.
export const readout = {
    length: (ms) => String(Math.round(ms)) + ' ms',
    pitch: (pitch, fine) => { const c = pitch + fine; return (c < 0 ? '-' : '+') + Math.abs(c).toFixed(1) + ' cents'; },
    feedback: (percent) => 'FB ' + percent.toFixed(1) + '%',
};

function roundedRect(g, x, y, w, h, r) {
    g.beginPath();
    g.roundRect(x, y, w, h, r);
}

function text(g, string, x, y, w, h, align) {
    g.save();
    g.beginPath();
    g.rect(x, y, w, h);
    g.clip();
    g.textBaseline = 'middle';
    g.textAlign = align;
    const at = align === 'left' ? x : align === 'right' ? x + w : x + w / 2;
    g.fillText(string, at, y + h / 2);
    g.restore();
}

export function paintPanel(g, values) {
    g.fillStyle = palette.bg;
    g.fillRect(0, 0, editorWidth, editorHeight);

    roundedRect(g, 26, 20, 908, 516, 8);
    g.fillStyle = palette.panel;
    g.fill();
    g.strokeStyle = '#51505a';
    g.lineWidth = 1;
    g.stroke();

    const screws = [[36, 30, 38, 35, 42, 33], [36, 518, 38, 523, 42, 521], [916, 30, 918, 35, 922, 33], [916, 518, 918, 523, 922, 521]];
    for (const [x, y, x1, y1, x2, y2] of screws) {
        g.beginPath();
        g.ellipse(x + 4, y + 4, 4, 4, 0, 0, 2 * Math.PI);
        g.fillStyle = '#aaa6aa';
        g.fill();
        g.beginPath();
        g.moveTo(x1, y1);
        g.lineTo(x2, y2);
        g.strokeStyle = '#44434a';
        g.lineWidth = 1.2;
        g.lineCap = 'butt';
        g.stroke();
    }

    g.beginPath();
    g.moveTo(80, 46);
    for (let k = 0; k <= 22; ++k)
        g.lineTo(102 + 35 * k, k % 4 === 0 ? 41 : k % 4 === 2 ? 47 : 44);
    g.strokeStyle = palette.red;
    g.lineWidth = 4;
    g.lineJoin = 'round';
    g.lineCap = 'round';
    g.stroke();
    g.lineJoin = 'miter';
    g.lineCap = 'butt';

    g.fillStyle = palette.pale;
    g.font = font(17, true);
    text(g, 'Tovi reverse shift', 75, 59, 360, 30, 'left');

    roundedRect(g, 76, 92, 808, 90, 5);
    g.fillStyle = '#070b22';
    g.fill();

    const plateGradient = g.createLinearGradient(80, 93, 80, 179);
    plateGradient.addColorStop(0, palette.blue);
    plateGradient.addColorStop(1, '#11173c');
    roundedRect(g, 81, 97, 798, 80, 3);
    g.fillStyle = plateGradient;
    g.fill();

    roundedRect(g, 76, 92, 808, 90, 5);
    g.strokeStyle = '#56649d';
    g.lineWidth = 1;
    g.stroke();

    g.fillStyle = '#d4e3ff';
    g.font = font(25, true);
    text(g, '104  DORORUV DEVOZ', 99, 106, 740, 31, 'left');

    g.font = font(13, false);
    text(g, readout.length(values.leftLength), 99, 145, 100, 23, 'right');
    text(g, readout.pitch(values.leftPitch, values.leftFine), 205, 145, 125, 23, 'right');
    text(g, readout.feedback(values.leftFeedback), 338, 145, 118, 23, 'right');
    text(g, readout.length(values.rightLength), 501, 145, 100, 23, 'right');
    text(g, readout.pitch(values.rightPitch, values.rightFine), 607, 145, 125, 23, 'right');
    text(g, readout.feedback(values.rightFeedback), 740, 145, 118, 23, 'right');

    g.fillStyle = palette.red;
    roundedRect(g, 76, 197, 78, 23, 3);
    g.fill();
    roundedRect(g, 506, 197, 78, 23, 3);
    g.fill();

    g.fillStyle = '#ffffff';
    g.font = font(13, true);
    text(g, 'LEFT', 76, 197, 78, 23, 'center');
    text(g, 'RIGHT', 506, 197, 78, 23, 'center');

    g.strokeStyle = '#50414a';
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(481, 203);
    g.lineTo(481, 393);
    g.moveTo(72, 411);
    g.lineTo(888, 411);
    g.stroke();

    g.font = font(11, false);
    g.fillStyle = '#918991';
    text(g, 'The sound that travels with you', 73, 509, 370, 17, 'left');
    text(g, 'Brelm Studio', 670, 509, 212, 17, 'right');

    g.font = font(12, true);
    g.fillStyle = palette.caption;
    knobCaptions.forEach((caption, i) => {
        const c = knobBounds(i).caption;
        text(g, caption, c.x, c.y, c.w, c.h, 'center');
    });
}

// The framework's rotary range: from 7 o'clock to 5 o'clock, clockwise; 0 is 12 o'clock.
const startAngle = Math.PI * 1.2;
const endAngle = Math.PI * 2.8;

function centredArc(g, cx, cy, radius, from, to) {
    g.beginPath();
    g.arc(cx, cy, radius, from - Math.PI / 2, to - Math.PI / 2, false);
}

// One knob's rotary part in a canvas of width x height, at `position` (0..1) along its range.
export function paintKnob(g, width, height, position) {
    g.clearRect(0, 0, width, height);
    const cx = width * 0.5;
    const cy = height * 0.5;
    const r = Math.min(width, height) * 0.35;
    const arcRadius = r + 9;

    g.lineWidth = 3.5;
    g.lineCap = 'round';
    centredArc(g, cx, cy, arcRadius, startAngle, endAngle);
    g.strokeStyle = '#39343b';
    g.stroke();

    const angle = startAngle + position * (endAngle - startAngle);
    if (angle > startAngle) {
        centredArc(g, cx, cy, arcRadius, startAngle, angle);
        g.strokeStyle = palette.red;
        g.stroke();
    }
    g.lineCap = 'butt';

    const body = g.createLinearGradient(cx - r, cy - r, cx + r, cy + r);
    body.addColorStop(0, '#5d252e');
    body.addColorStop(1, '#211b21');
    g.beginPath();
    g.ellipse(cx, cy, r, r, 0, 0, 2 * Math.PI);
    g.fillStyle = body;
    g.fill();
    g.strokeStyle = '#ad4b58';
    g.lineWidth = 1.4;
    g.stroke();

    const inner = Math.max(2 * r - 8, 0) / 2;
    g.beginPath();
    g.ellipse(cx - r + 4 + inner, cy - r + 4 + inner, inner, inner, 0, 0, 2 * Math.PI);
    g.strokeStyle = '#0b0a0e';
    g.lineWidth = 1;
    g.stroke();

    g.save();
    g.translate(cx, cy);
    g.rotate(angle);
    roundedRect(g, -2.2, -r + 7, 4.4, 14, 2);
    g.fillStyle = '#ffd0d2';
    g.fill();
    g.restore();
}
