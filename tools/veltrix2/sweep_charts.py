"""The charts of a veltrix2-sweep report: Mflops against the working set,
with the caches marked, and total Mflops against threads, each with its
ideal linear line. Each chart is written as PNG and SVG and gives back the
points it drew."""
import glob
import io
import os
import statistics
from typing import Any, Optional

from .frame import one_line
from .kernels import SWEEP_NAMES
from .reading import MIB
from .safe_text import plain_legend
from .sweep import Point
from .whole_files import write_whole

ORDER = list(SWEEP_NAMES)

# A point as drawn: (chart file, line, x or None for a level line, Mflops).
Drawn = tuple[str, str, Optional[float], float]


def system_caches() -> list[dict[str, Any]]:
    """The data and unified caches of this system's first processor."""
    caches = []
    for d in sorted(glob.glob("/sys/devices/system/cpu/cpu0/cache/index*")):
        try:
            with open(os.path.join(d, "type")) as f:
                kind = f.read(100).strip()
            with open(os.path.join(d, "level")) as f:
                level = int(f.read(100))
            with open(os.path.join(d, "size")) as f:
                text = f.read(100).strip()
            scale = {"K": 1024, "M": 1024 * 1024}.get(text[-1:], 1)
            size = int(text.rstrip("KM")) * scale
        except (OSError, ValueError):
            continue
        if kind != "Instruction":
            caches.append({"level": level, "type": kind, "size": size})
    return caches


def caches_of(context: dict[str, Any]) -> list[dict[str, Any]]:
    """The caches to mark: the report's, else this system's."""
    caches = [c for c in context.get("caches", []) if c["type"] != "Instruction"]
    return caches or system_caches()


def size_text(size: int) -> str:
    """A cache size in MiB when it is whole MiB, else in KiB."""
    return f"{size // MIB} MiB" if size >= MIB and size % MIB == 0 else f"{size // 1024} KiB"


def count_of(value: Any) -> Optional[int]:
    """A count the context gives as a number or as text, or None."""
    try:
        count = int(value)
    except (TypeError, ValueError, OverflowError):
        return None
    return count if 0 < count < 1 << 20 else None


def title_of(context: dict[str, Any], what: str) -> str:
    """A chart's title: WHAT, the build and the processors the sweep could use."""
    def text(key: str) -> str:
        return one_line(context.get(key, ""), 60)

    title = f"veltrix2-sweep: {what}"
    if "veltrix2_compiler" in context:
        title += f" — {text('veltrix2_compiler')}, {text('veltrix2_build_type')}"
        if context.get("veltrix2_kernels"):
            title += f", kernels {text('veltrix2_kernels')}"
    # The processors the sweep could use (its affinity), of those the machine has.
    used, machine = count_of(context.get("veltrix2_processors")), count_of(context.get("num_cpus"))
    if used or machine:
        cpus = f"{used} of {machine} CPUs" if used and machine and used != machine else f"{used or machine} CPUs"
        mhz = count_of(context.get("mhz_per_cpu"))
        title += f" — {cpus}" + (f" at {mhz} MHz" if mhz else "")
    return title


def save(fig: Any, base: str) -> list[str]:
    """Writes the figure to BASE.png and BASE.svg, each whole or not at all;
    their names."""
    written = []
    for ext in ("png", "svg"):
        out = io.BytesIO()
        if ext == "png":
            fig.savefig(out, format=ext, dpi=100)
        else:
            fig.savefig(out, format=ext)
        write_whole(f"{base}.{ext}", out.getvalue())
        written.append(f"{base}.{ext}")
    return written


def drawn_points(ax: Any, chart: str) -> list[Drawn]:
    """Every point of the chart's data lines: (chart, line, x, Mflops); a
    level line has no x."""
    points: list[Drawn] = []
    for line in ax.get_lines():
        if line.get_gid() == "data":
            points += [(chart, line.get_label(), x, y) for x, y in zip(line.get_xdata(), line.get_ydata())]
        elif line.get_gid() == "level":
            points.append((chart, line.get_label(), None, line.get_ydata()[0]))
    return points


def draw_sizes(plt: Any, context: dict[str, Any], data: dict[str, list[Point]],
               base: str) -> tuple[list[str], list[Drawn]]:
    """The chart of Mflops against the working set, one line a kernel, to
    BASE.png and BASE.svg: the files and the points drawn."""
    fig, ax = plt.subplots(figsize=(10, 6))
    for kernel in sorted(data, key=ORDER.index):
        xs = [p[0] for p in data[kernel]]
        ys = [p[1] for p in data[kernel]]
        if kernel == "MonteCarlo":
            ax.axhline(statistics.median(ys), color="gray", linestyle=":", label="MonteCarlo (no working set)",
                       gid="level")
        else:
            ax.plot(xs, ys, marker="o", label=kernel, gid="data")
    for c in caches_of(context):
        ax.axvline(c["size"], color="black", alpha=0.3, linestyle="--")
        ax.annotate(f"L{c['level']} {size_text(c['size'])}", xy=(c["size"], 1.0),
                    xycoords=("data", "axes fraction"), rotation=90, va="top", ha="right", fontsize=8)
    ax.set_xscale("log", base=2)
    ax.set_xlabel("working set (bytes)")
    ax.set_ylabel("Mflops")
    ax.set_title(title_of(context, "Mflops against working set"), fontsize=10, parse_math=False)
    ax.grid(True, which="major", alpha=0.3)
    plain_legend(ax.legend())
    fig.tight_layout()
    written = save(fig, base)
    points = drawn_points(ax, written[0])
    plt.close(fig)
    return written, points


def draw_threads(plt: Any, context: dict[str, Any], data: dict[tuple[str, str], list[Point]],
                 base: str) -> tuple[list[str], list[Drawn]]:
    """The chart of total Mflops against threads, one line a kernel and size
    set, to BASE.png and BASE.svg: the files and the points drawn."""
    fig, ax = plt.subplots(figsize=(10, 6))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    keys = sorted(data, key=lambda k: (k[1], ORDER.index(k[0])))
    top = max(t for k in keys for t, _ in data[k])
    for key in keys:
        # One colour a kernel; the default sizes solid, the large ones dashed.
        color = colors[ORDER.index(key[0]) % len(colors)]
        ts = [p[0] for p in data[key]]
        ys = [p[1] for p in data[key]]
        style = "-" if key[1] == "default" else "--"
        ax.plot(ts, ys, marker="o", linestyle=style, color=color, label=f"{key[0]} ({one_line(key[1], 20)})",
                gid="data")
        one = dict(data[key]).get(1)
        if one:
            ax.plot([1, top], [one, one * top], linestyle=":", color=color, alpha=0.5, linewidth=1)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    counts = sorted({t for k in keys for t, _ in data[k]})
    ax.set_xticks(counts, [str(t) for t in counts])
    ax.set_xlabel("threads")
    ax.set_ylabel("total Mflops (dotted: ideal linear scaling)")
    ax.set_title(title_of(context, "scaling with threads"), fontsize=10, parse_math=False)
    ax.grid(True, which="both", alpha=0.3)
    plain_legend(ax.legend(fontsize=8, ncol=2))
    fig.tight_layout()
    written = save(fig, base)
    points = drawn_points(ax, written[0])
    plt.close(fig)
    return written, points
