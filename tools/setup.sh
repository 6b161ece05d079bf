#!/usr/bin/env bash
# Fresh-machine setup for Debian 12: install missing packages, build, then either
#   demo   generate the bundled example and convert it with the default settings, or
#   test   build everything, run every test (ctest), then build the Debian package, list it,
#          install it, run both programs from it and remove it (the install part needs root).
# Options (test only): --sanitize (AddressSanitizer + UndefinedBehaviorSanitizer build),
#                     --tsan (ThreadSanitizer build; Qt's own internals are suppressed by
#                     tools/tsan-suppressions.txt, nothing of ours).
# After the tests, a plain `test` also fuzzes each source reader for a bounded time when clang
# is installed (tools/fuzz.sh; PHONARIUM_FUZZ_SECONDS per reader, default 60; 0 skips it).
# Environment: PHONARIUM_BUILD_DIR (default: <repo>/build, <repo>/build-sanitize or
#              <repo>/build-tsan), PHONARIUM_JOBS (parallel build jobs, default: number of CPUs).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libflac-dev libgtest-dev libgmock-dev
          libbenchmark-dev sox flac ffmpeg libsndfile1-dev libebur128-dev libfftw3-dev xvfb dpkg-dev file clang
          qt6-charts-dev libqt6opengl6-dev)

usage() {
    echo "usage: $0 demo | test [--sanitize | --tsan]" >&2
    exit 2
}

install_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    else
        echo "Missing system packages. Install them as root, then run this command again:" >&2
        echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
}

configure() {  # configure BUILD_DIR [cmake options...]
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# Builds the Debian package, lists it, installs it, runs both programs from it and removes it.
package_check() {  # package_check BUILD_DIR
    local build=$1 deb
    (cd "$build" && cpack -G DEB)
    deb=$(cd "$build" && ls -t "$PWD"/phonarium_*.deb | head -n 1)
    echo "Package: $deb"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Skipping the install check of $deb: installing a package needs root."
        return 0
    fi
    if dpkg-query -W -f='${Status}' phonarium 2>/dev/null | grep -q "install ok installed"; then
        echo "Skipping the install check: a phonarium package is installed already." >&2
        return 0
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"
    /usr/bin/phonarium-cli --version
    QT_QPA_PLATFORM=offscreen /usr/bin/phonarium --help >/dev/null
    test -f /usr/share/applications/phonarium.desktop
    test -f /usr/share/icons/hicolor/scalable/apps/phonarium.svg
    test -f /usr/share/man/man1/phonarium-cli.1.gz
    dpkg --purge phonarium
    if dpkg -L phonarium >/dev/null 2>&1 || [ -e /usr/bin/phonarium ] || [ -e /usr/bin/phonarium-cli ]; then
        echo "The package was not removed cleanly." >&2
        return 1
    fi
    echo "Package installed, ran and was removed cleanly."
}

JOBS=${PHONARIUM_JOBS:-$(nproc 2>/dev/null || echo 2)}

[ $# -ge 1 ] || usage
command=$1
shift
sanitize=OFF
tsan=OFF
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=ON ;;
        --tsan) tsan=ON ;;
        *) usage ;;
    esac
done
[ "$sanitize" = ON ] && [ "$tsan" = ON ] && usage

case "$command" in
    demo)
        install_packages
        BUILD=${PHONARIUM_BUILD_DIR:-$ROOT/build}
        configure "$BUILD"
        cmake --build "$BUILD" -j "$JOBS" --target phonarium-cli phonarium-make-demo
        DEMO="$BUILD/demo"
        mkdir -p "$DEMO"
        rm -f "$DEMO"/needle-drop-*.wav
        "$BUILD/phonarium-make-demo" "$DEMO/needle-drop.wav" >/dev/null
        echo "Example: $DEMO/needle-drop.wav"
        # Restore it as a flat disc transfer: the phonograph chain with its default steps (gain
        # ranging, channel balance, echo removal, pop-click removal, LP distortion cancellation,
        # Vorlan ONE), RIAA playback equalisation and the rumble filter. A settings folder of its
        # own, so the example is converted with the default settings whatever the user has stored.
        XDG_CONFIG_HOME="$DEMO/config" "$BUILD/phonarium-cli" convert -1 pa1 "$DEMO/needle-drop.wav" | tee "$DEMO/result.txt"
        written=$(cut -f2 "$DEMO/result.txt")
        echo "Converted file written to: $written"
        ;;
    test)
        install_packages
        if [ "$sanitize" = ON ]; then
            BUILD=${PHONARIUM_BUILD_DIR:-$ROOT/build-sanitize}
        elif [ "$tsan" = ON ]; then
            BUILD=${PHONARIUM_BUILD_DIR:-$ROOT/build-tsan}
            # Reports fail the test that shows them; only Qt's internals are suppressed.
            export TSAN_OPTIONS="suppressions=$ROOT/tools/tsan-suppressions.txt halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
        else
            BUILD=${PHONARIUM_BUILD_DIR:-$ROOT/build}
        fi
        configure "$BUILD" -DPHONARIUM_SANITIZE="$sanitize" -DPHONARIUM_TSAN="$tsan" -DPHONARIUM_BUILD_TESTS=ON \
                  -DPHONARIUM_BUILD_GUI=ON
        cmake --build "$BUILD" -j "$JOBS"
        export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
        ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
        if [ "$sanitize" = OFF ] && [ "$tsan" = OFF ] && [ "${PHONARIUM_FUZZ_SECONDS:-60}" != 0 ]; then
            if command -v clang++ >/dev/null 2>&1; then
                "$ROOT/tools/fuzz.sh" "${PHONARIUM_FUZZ_SECONDS:-60}"
            else
                echo "Fuzzing skipped: clang++ is not installed" >&2
            fi
        fi
        if [ "$sanitize" = OFF ] && [ "$tsan" = OFF ]; then package_check "$BUILD"; fi
        ;;
    *) usage ;;
esac
