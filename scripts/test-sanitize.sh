#!/usr/bin/env bash
# make test-sanitize: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc, build folder build-asan), then the tests
# that run threads built with ThreadSanitizer (build-tsan). Every test must
# pass with no sanitizer report: a report fails the test (and a report from a
# program a test starts, such as the reference server, fails it through the
# program's exit code).
#
#   scripts/test-sanitize.sh [JOBS]        PARTS="asan" or PARTS="tsan" for one half
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
parts=${PARTS:-asan tsan}
suppressions=$PWD/scripts/sanitizers

# The tests that run threads of their own or start a threaded program. Add a
# test here when it starts running threads.
tsan_tests=(
    TestRegistryStore        # the configuration store: writers on several threads and processes
    TestClientConfiguration  # configuration read from several threads at once
    TestThreadedStringList   # the locked string list
    TestLockObject           # its multi-reader, single-writer lock
    TestSharedLogger         # the process-wide logger slot
    TestKSOLogging           # the logging component called from several threads
    TestParallelWork         # work split across threads
    TestCodecRegistry        # the registries filled and read from several threads
    TestZIPCompression       # long texts deflated in pieces on several threads
    TestIndyEncryptor        # pipelines on several threads at once
    TestTcpConnection
    TestAPICommands          # the user list read in parts on several threads
    TestAPIObjects           # several threads on one API object
    TestBadgeServerOperation # the server's worker threads under parallel clients
    TestSelfOwningThread     # threads that free themselves when they end
    TestInstanceControl      # the single-instance check with holder processes
    TestNamedEvent           # named events set and waited for across threads and processes
    TestConnectionMonitor    # the session's connection monitor thread
    TestSessionSource        # the session layer against a stand-in logind
    TestServerCalls          # the window's call path: each call on a helper thread
    TestFormMainServer       # the window's workflows against the reference server
    TestFormMainFrame        # the window from start-up to its close check
    TestFormMainBadgeTaps    # the badge-tap thread, its look-ups and the hand-over to the window
    TestFormMainHandOver     # the window taking taps and giving them back with the session
    TestBadgeScanningHandOver # the hand-over's timer task
    TestPipes                # the watcher thread of a named event
    TestMessageServer        # tallivex-messaged under parallel clients
    TestMessageBroadcast     # a message for every registered instance
    TestMarshalingIntermediary # unmarshalling on the message-server thread
    TestMessageThread        # the badge-tap thread against the real message server
    TestReaderCommands       # a badge-tap thread fed by tallivexctl's reader commands
    TestWithoutSessionBus    # the badge threads with no bus to reach
    TestNotifyUserSender     # the wrapping notice counter, shared by all threads
    TestBadgeRules           # the badge-check component, its error texts under a lock
    TestUserNotification     # usernotification's event watcher thread
    TestReaderBridge         # tallivex-reader-bridge's recordings and message sender
    TestReaderBridgeDevice   # the bridge on a virtual input device
    TestBadgeTapEndToEnd     # a tap from the reader command to the window's fields
)

./scripts/install-deps.sh

configure() {
    local dir=$1 flags=$2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        # -O1 and line tables only: what the sanitizers need for fast runs
        # and readable reports, at a fraction of a full build's compile time.
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= \
            -DCMAKE_CXX_FLAGS="$flags -O1 -g1 -fno-omit-frame-pointer" \
            -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
            -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
            -DTALLIVEX_BUILD_BENCH=OFF -DTALLIVEX_WERROR=OFF
    fi
}

if [[ " $parts " == *" asan "* ]]; then
    configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined"
    cmake --build build-asan -j "$jobs"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1" \
    LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp" \
        ctest --test-dir build-asan --output-on-failure -j "$jobs"
    echo "test-sanitize: AddressSanitizer and UndefinedBehaviorSanitizer: PASS"
fi

if [[ " $parts " == *" tsan "* ]]; then
    configure build-tsan "-fsanitize=thread"
    cmake --build build-tsan -j "$jobs" --target tallivex-badge-server "${tsan_tests[@]}"
    pattern="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
    # Qt, GLib and libdbus are not built with the sanitizer, so it cannot see
    # the locks with which they hand events and messages between threads:
    # what their code does through its interceptors (allocating, freeing,
    # copying) is left out, and what our code does is checked.
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:ignore_noninstrumented_modules=1:suppressions=$suppressions/tsan.supp" \
        ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$pattern"
    echo "test-sanitize: ThreadSanitizer on ${#tsan_tests[@]} threaded tests: PASS"
fi
