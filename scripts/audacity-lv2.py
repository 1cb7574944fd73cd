#!/usr/bin/python3
"""The LV2 bundle in Debian's Audacity, tried as a user would, scripted through mod-script-pipe.

    scripts/audacity-lv2.py --bundle BUILD/.../LV2/"TOVI DORORUV DEVOZ.lv2" \
                            --render BUILD/tools/render/tovi-render --vst3 BUILD/.../VST3/"TOVI DORORUV DEVOZ.vst3"

Starts a private Xvfb and a private Audacity (its own HOME, settings, temporary folder, with only
a copy of this bundle on its LV2 path and mod-script-pipe enabled; where a mount namespace can be
made, its own /tmp, so its script pipes are not the user's), lets Audacity validate the plug-in at
start-up, imports a stereo fixture, applies the plug-in to all of it at the defaults, exports the
result as 32-bit float WAV and compares it bit for bit with tovi-render's VST3 render of the same
fixture (no tail: Audacity processes the selection only). Both programs are stopped by process ID.
Exits 0 when the two are identical.
"""

import argparse
import json
import math
import os
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SAMPLE_RATE = 48000
PLUGIN_NAME = "TOVI DORORUV DEVOZ"
MODULE = "/usr/lib/audacity/modules/mod-script-pipe.so"
WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE
SF_FORMAT_WAV_FLOAT = 0x10006  # libsndfile: WAV container, 32-bit float samples


def write_float_wav(path, channels):
    frames = len(channels[0])
    data = b"".join(struct.pack("<%df" % len(channels), *(c[n] for c in channels)) for n in range(frames))
    fmt = struct.pack("<HHIIHH", WAVE_FORMAT_IEEE_FLOAT, len(channels), SAMPLE_RATE,
                      SAMPLE_RATE * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    """(channels, rate, interleaved sample bytes) of a 32-bit float WAV; raises on anything else."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError(path + " is not a WAV file")
    at, fmt, data = 12, None, None
    while at + 8 <= len(blob):
        name, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        body = blob[at + 8:at + 8 + size]
        if name == b"fmt ":
            fmt = body
        elif name == b"data":
            data = body
        at += 8 + size + (size & 1)
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    if tag == WAVE_FORMAT_EXTENSIBLE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    if tag != WAVE_FORMAT_IEEE_FLOAT or bits != 32:
        raise ValueError("%s holds format %d at %d bits, not 32-bit float" % (path, tag, bits))
    return channels, rate, data


def fixture(seconds=2.5):
    """Tones, a glide and noise, different on each side."""
    noise = random.Random(0x1E2)
    left, right = [], []
    for n in range(int(seconds * SAMPLE_RATE)):
        t = n / SAMPLE_RATE
        left.append(0.4 * math.sin(2 * math.pi * (220 * t + 40 * t * t)) + 0.1 * (noise.random() - 0.5))
        right.append(0.3 * math.sin(2 * math.pi * 331 * t) + 0.2 * (noise.random() - 0.5))
    return [left, right]


def settings(temp):
    """Audacity's settings: mod-script-pipe enabled, its own temporary folder, float WAV export."""
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(os.path.getmtime(MODULE)))
    return "\n".join([
        # Settings of this version as they are, or Audacity starts them afresh and welcomes the user.
        "PrefsVersion=1.1.1r1",
        "[Version]", "Major=3", "Minor=2", "Micro=4",
        "[GUI]", "ShowSplashScreen=0",
        "[Directories]", "TempDir=" + temp,
        "[Module]", "mod-script-pipe=1",
        "[ModulePath]", "mod-script-pipe=" + MODULE,
        "[ModuleDateTime]", "mod-script-pipe=" + stamp,
        "[FileFormats]", "ExportFormat_SF1=%d" % SF_FORMAT_WAV_FLOAT,
        "[FileFormats/ExportFormat_SF1_Type]", "WAV_10000=%d" % SF_FORMAT_WAV_FLOAT,
        ""])


class Pipe:
    """mod-script-pipe's two named pipes, which Audacity makes at a fixed place for each user,
    /tmp/audacity_script_pipe.{to,from}.UID: a command in, its answer out, ending in a line that
    says how it finished."""

    def __init__(self, tmp, uid):
        self.to_name = os.path.join(tmp, "audacity_script_pipe.to.%d" % uid)
        self.from_name = os.path.join(tmp, "audacity_script_pipe.from.%d" % uid)
        self.to = self.answers = None

    def exist(self):
        return os.path.exists(self.to_name) or os.path.exists(self.from_name)

    def connect(self, deadline, audacity):
        while not (os.path.exists(self.to_name) and os.path.exists(self.from_name)):
            if time.monotonic() > deadline or audacity.poll() is not None:
                raise TimeoutError("Audacity opened no script pipe")
            time.sleep(0.25)
        self.to = open(self.to_name, "w")
        self.answers = os.open(self.from_name, os.O_RDONLY)
        self.pending = ""

        # The pipe opens while Audacity is still starting, and a command that arrives before its
        # window is up goes unanswered: ask until it answers, then drop answers to extra asks.
        while self.answer_within("Help: Command=Help", 3.0) is None:
            if time.monotonic() > deadline or audacity.poll() is not None:
                raise TimeoutError("Audacity does not answer on its script pipe")
        while self.answer_within(None, 1.0) is not None:
            pass

    def answer_within(self, command, seconds):
        """The next whole answer (text, closing line) or None if none came within the time."""
        if command is not None:
            self.to.write(command + "\n")
            self.to.flush()
        end = time.monotonic() + seconds
        while "BatchCommand finished" not in self.pending or not self.pending.endswith("\n\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                return None
            chunk = os.read(self.answers, 65536)
            if not chunk:
                raise EOFError("Audacity closed the script pipe")
            self.pending += chunk.decode("utf-8", "replace")
        at = self.pending.index("BatchCommand finished")
        closing_end = self.pending.index("\n", at)
        text, closing = self.pending[:at], self.pending[at:closing_end]
        self.pending = self.pending[closing_end:].lstrip("\n")
        return text, closing

    def send(self, command, seconds=600.0):
        answer = self.answer_within(command, seconds)
        if answer is None:
            raise TimeoutError("Audacity did not answer: " + command)
        text, closing = answer
        if closing != "BatchCommand finished: OK":
            raise RuntimeError("%s failed (%s):\n%s" % (command, closing, text))
        return text


def start(command, env, log):
    return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def stop(process):
    if process is not None and process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


def start_xvfb(log):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as number:
        display = number.readline().strip()
    if not display:
        stop(xvfb)
        raise RuntimeError("Xvfb gave no display")
    return xvfb, ":" + display


def find_effect(pipe, deadline):
    """The scripting ID of the plug-in among Audacity's commands, or None if it is not listed
    by the deadline. The script pipe answers while the start-up scan is still validating new
    plug-ins, so an early listing may not have it yet."""
    while True:
        for command in json.loads(pipe.send("GetInfo: Type=Commands Format=JSON")):
            if command.get("name") == PLUGIN_NAME:
                return command["id"]
        if time.monotonic() > deadline:
            return None
        time.sleep(1.0)


def registry_entry(home):
    """What Audacity recorded of the plug-in after validating it, for a failure's report."""
    path = os.path.join(home, ".config", "audacity", "pluginregistry.cfg")
    if not os.path.exists(path):
        return "(no pluginregistry.cfg)"
    sections = open(path, errors="replace").read().split("\n[")
    mine = [s for s in sections if PLUGIN_NAME in s or "brelm" in s.lower()]
    return "\n[".join(mine) if mine else "(the plug-in is not in pluginregistry.cfg)"


# Run in the namespaces below: the run's own folder for /tmp, with the X server's sockets and
# the run's files (which may lie under /tmp) where they were; the loopback interface up.
PRIVATE_TMP_SCRIPT = """
set -e
work=$1 private=$1/tmp
shift
mkdir -p "$private/.X11-unix"
mount --bind /tmp/.X11-unix "$private/.X11-unix"
case "$work" in
    /tmp/*) mkdir -p "$private/${work#/tmp/}" && mount --bind "$work" "$private/${work#/tmp/}" ;;
esac
mount --rbind "$private" /tmp
ip link set lo up
exec "$@"
"""


def audacity_command(work):
    """Audacity and where its script pipes appear: (command, folder of the pipes, user ID in
    their names).

    Where namespaces can be made (as root, or as a user where the kernel allows user
    namespaces), Audacity runs with a /tmp of this run's own, so its pipes are this run's and
    an Audacity the user has open keeps its own; and in a network namespace of its own: its
    plug-in validator talks to a helper process over a fixed TCP port on 127.0.0.1, which a
    second Audacity or another program on the machine would take, and which is missing where
    the loopback interface is down. Inside, the user is root (ID 0) either way."""
    if shutil.which("unshare") and shutil.which("ip"):
        namespaces = ["unshare", "--net", "--mount"] if os.getuid() == 0 else \
            ["unshare", "--user", "--map-root-user", "--net", "--mount"]
        probe = namespaces + ["sh", "-c", PRIVATE_TMP_SCRIPT, "sh", work, "true"]
        if subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return namespaces + ["sh", "-c", PRIVATE_TMP_SCRIPT, "sh", work, "audacity"], os.path.join(work, "tmp"), 0
    return ["audacity"], "/tmp", os.getuid()


def run(args, work):
    home, temp = os.path.join(work, "home"), os.path.join(work, "temp")
    os.makedirs(os.path.join(home, ".config", "audacity"))
    os.makedirs(temp)
    with open(os.path.join(home, ".config", "audacity", "audacity.cfg"), "w") as cfg:
        cfg.write(settings(temp))

    # A copy of the bundle in the run's own folder: with a /tmp of its own, Audacity would not see
    # a build folder that lies under the machine's /tmp.
    lv2_path = os.path.join(work, "lv2")
    bundle = os.path.abspath(args.bundle).rstrip("/")
    shutil.copytree(bundle, os.path.join(lv2_path, os.path.basename(bundle)), symlinks=True)

    source, exported, expected = (os.path.join(work, n) for n in ("in.wav", "audacity.wav", "vst3.wav"))
    write_float_wav(source, fixture())
    subprocess.run([args.render, source, expected, "--plugin", args.vst3, "--no-tail"],
                   check=True, stdout=subprocess.DEVNULL)

    log = open(os.path.join(work, "log.txt"), "w")
    xvfb = audacity = None
    try:
        xvfb, display = start_xvfb(log)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=home, DISPLAY=display, LV2_PATH=lv2_path)
        command, pipes_folder, uid = audacity_command(work)
        pipe = Pipe(pipes_folder, uid)
        if pipe.exist():
            # Without a /tmp of its own this Audacity would share them with the user's.
            print("%s exists: an Audacity of this user is open, or one that ended without cleaning "
                  "up left it. This test leaves them alone and cannot run beside them without the "
                  "namespaces (unshare) that give it pipes of its own." % pipe.to_name)
            return 1
        audacity = start(command, env, log)
        pipe.connect(time.monotonic() + args.timeout, audacity)

        effect = find_effect(pipe, time.monotonic() + args.timeout)
        if effect is None:
            log.flush()
            print("Audacity does not list %s among its effects. What it recorded of it:\n%s\n"
                  "The end of its output:\n%s" % (PLUGIN_NAME, registry_entry(home),
                                                 open(log.name, errors="replace").read()[-3000:]))
            return 1

        pipe.send('Import2: Filename="%s"' % source)
        pipe.send("SelectAll:")
        pipe.send(effect + ":")
        pipe.send('Export2: Filename="%s" NumChannels=2' % exported)
    finally:
        stop(audacity)
        stop(xvfb)
        log.close()

    got, want = read_float_wav(exported), read_float_wav(expected)
    if got == read_float_wav(source):
        print("Audacity's render is the input itself: the plug-in did not process it")
        return 1
    if got != want:
        print("Audacity's render (%d ch, %d Hz, %d bytes) differs from the VST3 render (%d ch, %d Hz, %d bytes)"
              % (got[0], got[1], len(got[2]), want[0], want[1], len(want[2])))
        return 1
    print("Audacity applied %s (%s) at the defaults: bit-identical to the VST3 render, %d frames"
          % (PLUGIN_NAME, effect, len(got[2]) // 8))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="the LV2 bundle folder")
    parser.add_argument("--vst3", required=True, help="the VST3 bundle, for the reference render")
    parser.add_argument("--render", required=True, help="tovi-render")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for Audacity to start")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and print its path")
    args = parser.parse_args()

    if shutil.which("audacity") is None or shutil.which("Xvfb") is None:
        print("needs audacity and Xvfb (scripts/install-deps.sh)")
        return 1

    work = tempfile.mkdtemp(prefix="tovi-audacity-")
    try:
        return run(args, work)
    finally:
        if args.keep:
            print("scratch folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
