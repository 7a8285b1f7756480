"""Run records as veltrix2 --json writes them, made up from a seed.

record(rng, ...) gives one record (a dict) whose kernel rates are drawn around
the given means with a relative spread; every other field holds plausible,
fixed values. The rates of each repetition are the samples; a kernel's
rate_mflops is their median and composite_mflops the mean of the five
medians, as the benchmark computes them.
"""
import datetime
import json
import statistics

KERNELS = ["FFT", "SOR", "MonteCarlo", "Sparse matmult", "LU"]
SIZES = {"FFT": "N=1024", "SOR": "100 x 100", "MonteCarlo": "",
         "Sparse matmult": "N=1000, nz=5000", "LU": "M=100, N=100"}
OPERATIONS = {"FFT": 51200.0, "SOR": 58806.0, "MonteCarlo": 4.0, "Sparse matmult": 10000.0,
              "LU": 661650.0}
# Rates of a typical machine, Mflops.
MEANS = {"FFT": 2400.0, "SOR": 1900.0, "MonteCarlo": 900.0, "Sparse matmult": 2700.0, "LU": 6100.0}
EPOCH = datetime.datetime(2026, 12, 1, 8, 0, 0, tzinfo=datetime.timezone.utc)


def stamp(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def kernels(rng, means, spread, repetitions, wrong=()):
    out = []
    for name in KERNELS:
        samples = []
        for _ in range(repetitions):
            rate = round(max(1.0, rng.gauss(means[name], means[name] * spread)), 2)
            wall = round(rng.uniform(0.1, 0.2), 6)
            samples.append({"rate_mflops": rate,
                            "cycles": int(rate * 1e6 * wall / OPERATIONS[name]) or 1,
                            "cpu_seconds": wall, "wall_seconds": round(wall * 1.001, 6)})
        rates = [s["rate_mflops"] for s in samples]
        out.append({"name": name, "size": SIZES[name], "rate_mflops": statistics.median(rates),
                    "operations": OPERATIONS[name], "samples": samples,
                    "check": "wrong" if name in wrong else "same", "check_message": None})
    return out


def record(rng, host="node01", means=None, spread=0.02, repetitions=5, when=0,
           revision="0ae6d64", cpu_model="Intel(R) Xeon(R) Platinum 8488C",
           flags="-O3 -DNDEBUG -ffp-contract=off -fno-fast-math -march=native", wrong=(),
           each_cpu=None):
    """One record; when is the start in minutes after EPOCH; wrong names kernels
    whose check failed; each_cpu, a list of composite scale factors, fills cpus."""
    means = means or MEANS
    start = EPOCH + datetime.timedelta(minutes=when)
    ks = kernels(rng, means, spread, repetitions, wrong)
    ok = not wrong
    cpus = None
    if each_cpu:
        cpus = []
        for i, factor in enumerate(each_cpu):
            per = kernels(rng, {k: v * factor for k, v in means.items()}, spread, 1)
            cpus.append({"cpu": i, "package": 0, "core": i, "siblings": [i],
                         "kernels": per,
                         "composite_mflops": sum(k["rate_mflops"] for k in per) / len(KERNELS),
                         "verdict": "ok", "wrong_kernels": []})
    return {
        "schema": "veltrix2-record",
        "schema_version": 1,
        "program": {"name": "veltrix2", "version": "1.0", "compiler": "g++ 12.2.0",
                    "flags": flags, "build_type": "Release", "tuning": "native",
                    "revision": revision, "kernels": "native"},
        "command_line": ["veltrix2", "--repeat", str(repetitions), "--json", "r.json", "0.1"],
        "start": stamp(start),
        "end": stamp(start + datetime.timedelta(seconds=31)),
        "min_time": 0.1,
        "size_set": "default",
        "sizes": {"fft_points": 1024, "sor_side": 100, "sparse_order": 1000,
                  "sparse_nonzeros": 5000, "lu_side": 100},
        "repetitions": repetitions,
        "machine": {"host": host, "kernel_release": "6.1.0-28-amd64", "os": "Linux",
                    "cpu_model": cpu_model, "cpu_vendor": "GenuineIntel", "cpu_family": 6,
                    "cpu_model_number": 143, "cpu_stepping": 8, "microcode": "0x2b000590",
                    "logical_cpus": 8, "affinity": list(range(8)), "cpu": 3,
                    "caches": [{"level": 1, "type": "Data", "size_bytes": 49152},
                               {"level": 2, "type": "Unified", "size_bytes": 2097152}],
                    "memory_bytes": 34359738368, "hypervisor": False},
        "conditions": {"frequency_driver": "intel_pstate", "governor": "performance",
                       "frequency_mhz_min": 3000.0, "frequency_mhz_max": 3500.0,
                       "load_average_start": [0.1, 0.2, 0.3], "load_average_end": [0.9, 0.4, 0.3]},
        "kernels": ks,
        "composite_mflops": sum(k["rate_mflops"] for k in ks) / len(KERNELS) if ok else None,
        "fft_diagnostics": [],
        "warnings": [],
        "verdict": "ok" if ok else "wrong",
        "exit_status": 0 if ok else 1,
        "cpus": cpus,
        "cpu_mode": "each" if cpus else None,
    }


def write(path, rec):
    with open(path, "w") as f:
        json.dump(rec, f, indent=1)
    return path
