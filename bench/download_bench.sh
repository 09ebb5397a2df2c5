#!/usr/bin/env bash
# The download benchmark under Wine: a body of MEGABYTES random bytes fetched
# over HTTPS from the fake bank server on loopback, by our DownloadToFile, by
# a minimal WinINet loop at several read sizes (download_bench.exe) and by
# curl on the same server, REPETITIONS times each, taking turns.
#   download_bench.sh WINE_RUN DOWNLOAD_BENCH_EXE WORK_DIR [MEGABYTES [REPETITIONS]]
# Prints the median times and the ratios: our time over the minimal loop's
# (64 KB reads), and the body bytes the server sent for our downloads over
# the file's size. Times are printed, never judged; the exit code fails only
# when a download did not give the served file, or when one of ours asked
# more than once or was sent more than the file.
set -u
run=$1 bench_exe=$2 megabytes=${4:-64} repetitions=${5:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../tests/e2e/bank_server.sh
source "$root/tests/e2e/bank_server.sh"
e2e_begin "$3" 3600

head -c $((megabytes * 1024 * 1024)) /dev/urandom >"$work/www/body.bin"
failures=0
"$run" "$bench_exe" /body.bin "$repetitions" </dev/null | tr -d '\r' >"$work/downloads.txt" ||
    { echo "FAIL: download_bench.exe"; failures=$((failures + 1)); }
for r in $(seq "$repetitions"); do
    curl -sS --cacert "$work/certs/ca.pem" -o "$work/curl.bin" \
        -w "download curl $r %{time_total} %{size_download}\n" \
        "https://localhost:$port/body.bin?curl-$r" >>"$work/downloads.txt" &&
        cmp -s "$work/curl.bin" "$work/www/body.bin" ||
        { echo "FAIL: curl, repetition $r: not the served file"; failures=$((failures + 1)); }
    rm -f "$work/curl.bin"
done

python3 - "$work/downloads.txt" "$work/requests.counts" "$work/www/body.bin" <<'PY' || failures=$((failures + 1))
import os, statistics, sys, time

downloads_path, counts_path, body_path = sys.argv[1:]
size = os.path.getsize(body_path)
times = {}  # variant -> seconds per repetition
paths = {}  # variant -> the paths it asked for
for line in open(downloads_path):
    fields = line.split()
    if len(fields) == 5 and fields[0] == "download":
        variant, rep, seconds = fields[1], fields[2], float(fields[3])
        times.setdefault(variant, []).append(seconds)
        paths.setdefault(variant, []).append(f"/body.bin?{variant}-{rep}")

def read_counts():
    counts = {}
    for line in open(counts_path):
        requests, answered, sent, path = line.rstrip("\n").split(" ", 3)
        counts[path] = (int(requests), int(answered), int(sent))
    return counts

# The server counts an answer once it has written it out, which may come
# just after the client has read it all.
asked = [p for ps in paths.values() for p in ps]
for _ in range(50):
    counts = read_counts()
    if all(p in counts and counts[p][1] == counts[p][0] for p in asked):
        break
    time.sleep(0.1)

failures = []
print(f"\nDownload of {size / 2**20:.1f} MB over HTTPS from the fake bank server on loopback, "
      f"median of {max(len(t) for t in times.values()) if times else 0}:")
print(f"  {'variant':<13} {'seconds':>8} {'MB/s':>7} {'requests':>9} {'sent/file':>10}")
for variant, seconds in times.items():
    median = statistics.median(seconds)
    requests = [counts.get(p, (0, 0, 0))[0] for p in paths[variant]]
    sent = [counts.get(p, (0, 0, 0))[2] for p in paths[variant]]
    print(f"  {variant:<13} {median:8.3f} {size / 2**20 / median:7.1f} {max(requests):>9} "
          f"{statistics.median(sent) / size:9.3f}x")
    if variant == "ours":
        if any(r != 1 for r in requests):
            failures.append(f"ours: requests per download {requests}, not 1 each")
        if any(s != size for s in sent):
            failures.append(f"ours: the server sent {sent} bytes per download for a file of {size}")

if "ours" in times and "minimal-64k" in times:
    ours = statistics.median(times["ours"])
    minimal = statistics.median(times["minimal-64k"])
    ratio = ours / minimal
    sent = sum(counts.get(p, (0, 0, 0))[2] for p in paths["ours"]) / (size * len(paths["ours"]))
    print(f"ratio ours/minimal loop (time, 64 KB reads): {ratio:.2f}x; target within 1.15x: "
          f"{'met' if ratio <= 1.15 else 'missed'}")
    print(f"ratio bytes sent/file size (ours): {sent:.3f}x; target 1.0x: {'met' if sent == 1 else 'missed'}")
    if "curl" in times:
        print(f"ratio ours/curl (time, for context): {ours / statistics.median(times['curl']):.2f}x")
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
PY

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
fi
