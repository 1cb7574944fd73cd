# Shared by the test scripts (sourced): runs a command on the user's display, or else on one
# private X server (Xvfb) kept for the whole command. -noreset: by default the server resets
# whenever its last client leaves, and a test that connects during that reset dies of a broken
# pipe, which a suite running a test a core meets now and then.
in_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
    fi
}
