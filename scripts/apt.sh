# Shared by the install-deps scripts (sourced): Debian packages installed as root, or through
# sudo otherwise, waiting for dpkg's lock while another install runs.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Prints those of the named packages that are not installed, one a line.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

apt_install() {
    echo "Installing: $*"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get -o DPkg::Lock::Timeout=900 update -q
    as_root apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$@"
}
