# Sourced by the benchmarks: wall-clock timing of whole processes.
# median_time CMD...: the median wall-clock time in seconds over $runs runs.
median_time() {
    local t0 t1
    for _ in $(seq "$runs"); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        echo $(( t1 - t0 ))
    done | sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                              printf "%.6f", m / 1e9 }'
}
