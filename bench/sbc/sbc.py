#!/usr/bin/env python3
"""Simulation-based calibration: the ranks of the truths and their uniformity
(standard library only; matplotlib for PNG plots when it is installed, else
SVG written here).

  sbc.py cpus LIST
      prints the processors of a taskset list ("2-14", "0,3,5-7"), one a line.

  sbc.py rank DIR L SEED
      ranks one replicate's truth (DIR/data/truth.txt, truth_animals.txt)
      among L equally spaced draws of its fit (DIR/fit: the CODA files), ties
      broken at random by a generator seeded with SEED, and writes
      DIR/ranks.tsv: one line per parameter, `name method rank L ess`, the
      rank in 0..L. The scalars of the CODA files (rho, lambda, rhop[k],
      tau[k], vara, varr[k], h2; not loglik) are ranked among their draws
      ("draws"). The effect levels and animals have no draws in the outputs,
      only their posterior mean and sd in `solutions`: their rank is
      floor((L + 1) Phi((truth - mean) / sd)), a normal approximation
      ("normal").

  sbc.py analyse OUT L B
      reads every replicate under OUT/reps and writes into OUT:
        ranks.tsv   every replicate's ranks, `replicate name method rank L ess`
        sbc.md      the refusals of the simulator, the failed fits, and per
                    parameter the rank histogram over B bins, its chi-square
                    against uniform (B - 1 degrees of freedom), the p-value and
                    whether it passes at family level 0.001 (Bonferroni: p above
                    0.001 / the number of parameters)
        ranks.png   (or ranks.svg) the rank histograms, with the expected count
                    and its 99 % band
      and prints sbc.md.
"""

import glob
import math
import os
import random
import re
import sys

FAMILY_ALPHA = 0.001
# The effect levels and animals ranked by the normal approximation: a few.
NORMAL_ROWS = [
    ("fixed[1][2]", ("fixed", "1", "2")),
    ("fixed[1][3]", ("fixed", "1", "3")),
    ("cov[1]", ("covariate", "1", "NA")),
    ("random[1][1]", ("random", "1", "1")),
    ("random[1][2]", ("random", "1", "2")),
    ("animal[1]", ("animal", "1", "1")),  # a founder without a record
    ("animal[150]", ("animal", "1", "150")),
    ("animal[300]", ("animal", "1", "300")),
]
# Scalars whose prior in the simulator differs from the sampler's: their ranks
# need not be uniform (README.md).
PRIOR_DIFFERS = re.compile(r"^tau\[")

# ---------------------------------------------------------------- one replicate


def read_pairs(path):
    out = {}
    with open(path) as f:
        for line in f:
            p = line.split()
            if len(p) == 2:
                try:
                    out[p[0]] = float(p[1])
                except ValueError:
                    pass
    return out


def read_coda(fit):
    """The draws of the one chain of a fit folder: {name: [values]}."""
    files = sorted(glob.glob(os.path.join(fit, "coda_chain*.txt")))
    if not files:
        raise SystemExit("no CODA chain file in " + fit)
    with open(files[0]) as f:
        values = [float(line.split()[1]) for line in f if line.strip()]
    draws = {}
    with open(os.path.join(fit, "coda_index.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) == 3:
                draws[p[0]] = values[int(p[1]) - 1:int(p[2])]
    return draws


def read_ess(fit):
    """Each scalar's effective sample size from `posterior` (NaN if absent)."""
    ess = {}
    path = os.path.join(fit, "posterior")
    if not os.path.exists(path):
        return ess
    with open(path) as f:
        lines = f.read().split("\n")
    header = None
    for line in lines:
        p = line.split()
        if p and p[0] == "name":
            header = p
            continue
        if header and len(p) == len(header) and "ess" in header:
            try:
                ess[p[0]] = float(p[header.index("ess")])
            except ValueError:
                ess[p[0]] = float("nan")
    return ess


def read_solutions(fit):
    rows = {}
    with open(os.path.join(fit, "solutions")) as f:
        next(f)
        for line in f:
            p = line.split()
            if len(p) >= 5:
                rows[(p[0], p[1], p[2])] = (float(p[3]), float(p[4]))
    return rows


def thinned(x, n):
    """n draws of x, equally spaced (the middle of each of n equal stretches)."""
    m = len(x)
    return [x[min(m - 1, int((j + 0.5) * m / n))] for j in range(n)]


def rank_of(truth, draws, rng):
    """The number of draws below the truth, ties shared out at random."""
    below = sum(1 for v in draws if v < truth)
    ties = sum(1 for v in draws if v == truth)
    return below + (rng.randint(0, ties) if ties else 0)


def normal_cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def rank_replicate(folder, L, seed):
    rng = random.Random(seed)
    data, fit = os.path.join(folder, "data"), os.path.join(folder, "fit")
    truth = read_pairs(os.path.join(data, "truth.txt"))
    animals = read_pairs(os.path.join(data, "truth_animals.txt"))
    draws = read_coda(fit)
    ess = read_ess(fit)
    if "h2" in draws and "vara" in truth:
        varr = sum(v for k, v in truth.items() if k.startswith(("varr[", "tdvarr[")))
        truth["h2"] = truth["vara"] / (truth["vara"] + varr + math.pi ** 2 / 6)
    rows = []
    for name, x in draws.items():
        if name not in truth or len(x) < L:
            continue
        rows.append((name, "draws", rank_of(truth[name], thinned(x, L), rng), ess.get(name, float("nan"))))
    sol = read_solutions(fit)
    for name, key in NORMAL_ROWS:
        t = animals.get(key[2]) if key[0] == "animal" else truth.get(name)
        if t is None or key not in sol:
            continue
        mean, sd = sol[key]
        if not sd > 0:
            continue
        r = min(L, int(math.floor((L + 1) * normal_cdf((t - mean) / sd))))
        rows.append((name, "normal", r, float("nan")))
    with open(os.path.join(folder, "ranks.tsv"), "w") as f:
        for name, method, r, e in rows:
            f.write("%s\t%s\t%d\t%d\t%s\n" % (name, method, r, L, "NA" if math.isnan(e) else "%.1f" % e))


# ---------------------------------------------------------------- the tests


def upper_gamma_q(a, x):
    """Q(a, x) = Gamma(a, x) / Gamma(a), regularized upper incomplete gamma."""
    if x <= 0:
        return 1.0
    lg = math.lgamma(a)
    if x < a + 1:  # the series of P
        term = total = 1.0 / a
        n = a
        for _ in range(10000):
            n += 1
            term *= x / n
            total += term
            if abs(term) < abs(total) * 1e-15:
                break
        return max(0.0, 1.0 - total * math.exp(-x + a * math.log(x) - lg))
    # Lentz's continued fraction of Q.
    tiny = 1e-300
    b = x + 1 - a
    c = 1 / tiny
    d = 1 / b
    h = d
    for i in range(1, 10000):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = tiny if abs(d) < tiny else d
        c = b + an / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < 1e-15:
            break
    return math.exp(-x + a * math.log(x) - lg) * h


def chi_square(counts):
    n = sum(counts)
    e = n / len(counts)
    stat = sum((o - e) ** 2 / e for o in counts)
    return stat, upper_gamma_q((len(counts) - 1) / 2.0, stat / 2.0)


def natural(name):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)]


ORDER = ["rho", "lambda", "rhop", "tau", "vara", "varr", "h2", "fixed", "cov", "random", "animal"]


def order_key(name):
    base = name.split("[")[0]
    return (ORDER.index(base) if base in ORDER else len(ORDER), natural(name))


def refusal_kind(line):
    for pattern, kind in [
        (r"starting change point", "pwsurv's starting change point within 60 of its neighbours"),
        (r"and the largest data time", "a true change time within 60 of the largest data time (or beyond it)"),
        (r"true change time \S+ and true change time", "two true change times within 60"),
        (r"time 0 and true change time", "the first true change time within 60 of 0"),
        (r"do not fit in", "no room for the change times under the drawn baseline's 0.9 quantile"),
        (r"observed events for", "too few observed events"),
        (r"exceeds", "a drawn time beyond the largest pwsurv reads"),
    ]:
        if re.search(pattern, line):
            return kind
    return "other: " + line[:80]


def analyse(top, L, B):
    reps = sorted(glob.glob(os.path.join(top, "reps", "*")), key=lambda p: natural(os.path.basename(p)))
    ranks = {}  # name -> [(replicate, method, rank, ess)]
    refusals, refused_kinds, failed = 0, {}, []
    fitted = 0
    for folder in reps:
        rid = os.path.basename(folder)
        path = os.path.join(folder, "refusals.txt")
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    refusals += 1
                    k = refusal_kind(line)
                    refused_kinds[k] = refused_kinds.get(k, 0) + 1
        if os.path.exists(os.path.join(folder, "failed")):
            with open(os.path.join(folder, "failed")) as f:
                failed.append((rid, f.read().strip()))
            continue
        if not os.path.exists(os.path.join(folder, "done")):
            continue
        fitted += 1
        with open(os.path.join(folder, "ranks.tsv")) as f:
            for line in f:
                name, method, r, l, e = line.rstrip("\n").split("\t")
                if int(l) != L:
                    raise SystemExit("%s: ranked among %s draws, not %d" % (folder, l, L))
                ranks.setdefault(name, []).append((rid, method, int(r), float("nan") if e == "NA" else float(e)))

    names = sorted(ranks, key=order_key)
    with open(os.path.join(top, "ranks.tsv"), "w") as f:
        f.write("replicate\tname\tmethod\trank\tL\tess\n")
        for name in names:
            for rid, method, r, e in ranks[name]:
                f.write("%s\t%s\t%s\t%d\t%d\t%s\n" % (rid, name, method, r, L, "NA" if math.isnan(e) else e))

    width = (L + 1) // B
    results = []
    for name in names:
        counts = [0] * B
        for _, _, r, _ in ranks[name]:
            counts[min(B - 1, r // width)] += 1
        stat, p = chi_square(counts)
        ess = sorted(e for _, _, _, e in ranks[name] if not math.isnan(e))
        results.append({
            "name": name, "method": ranks[name][0][1], "n": len(ranks[name]), "counts": counts,
            "chi2": stat, "p": p,
            "ess_median": ess[len(ess) // 2] if ess else float("nan"),
            "ess_short": sum(1 for e in ess if e < L) if ess else None,
        })
    level = FAMILY_ALPHA / max(1, len(results))
    for r in results:
        r["pass"] = r["p"] > level

    attempts = fitted + len(failed) + refusals
    lines = ["# Simulation-based calibration", ""]
    lines.append("Replicates fitted and ranked: %d; failed: %d." % (fitted, len(failed)))
    lines.append("Sets the simulator refused (each drawn again from another seed): %d of %d draws (%.1f %%),"
                 " a truncation of the prior:" % (refusals, attempts, 100.0 * refusals / attempts if attempts else 0))
    for k, n in sorted(refused_kinds.items(), key=lambda kv: -kv[1]):
        lines.append("- %s: %d" % (k, n))
    for rid, why in failed:
        lines.append("- replicate %s failed: %s" % (rid, why))
    lines.append("")
    lines.append("Ranks among L = %d draws, %d bins; chi-square with %d degrees of freedom; pass: p > %.3g"
                 " (family level %g over %d parameters, Bonferroni)." % (L, B, B - 1, level, FAMILY_ALPHA, len(results)))
    lines.append("")
    lines.append("| parameter | ranks | n | chi2 | p | pass | median ESS | ESS < L | counts |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    for r in results:
        differs = os.environ.get("SBC_TAU_BOUNDED", "0") != "1"
        note = " (simulator's prior differs)" if differs and PRIOR_DIFFERS.match(r["name"]) else ""
        lines.append("| %s%s | %s | %d | %.2f | %.3g | %s | %s | %s | %s |" % (
            r["name"], note, r["method"], r["n"], r["chi2"], r["p"], "yes" if r["pass"] else "**no**",
            "NA" if math.isnan(r["ess_median"]) else "%.0f" % r["ess_median"],
            "NA" if r["ess_short"] is None else str(r["ess_short"]), " ".join(map(str, r["counts"]))))
    lines.append("")
    plot = plot_ranks(results, top, B)
    if plot:
        lines.append("Rank histograms: %s" % os.path.basename(plot))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(top, "sbc.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)
    return 0 if all(r["pass"] for r in results) else 1


# ---------------------------------------------------------------- plots


def band(n, B, z=2.5758293035489):
    """The expected count per bin and its 99 % band (normal approximation to
    the binomial)."""
    e = n / B
    s = math.sqrt(n * (1.0 / B) * (1 - 1.0 / B))
    return e, max(0.0, e - z * s), e + z * s


def plot_ranks(results, top, B):
    if not results:
        return None
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return svg_ranks(results, top, B)
    cols = 4
    rows = (len(results) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(3.2 * cols, 2.4 * rows), squeeze=False)
    for ax, r in zip([a for row in axes for a in row], results):
        e, lo, hi = band(r["n"], B)
        ax.axhspan(lo, hi, color="0.85")
        ax.axhline(e, color="0.4", lw=0.8)
        ax.bar(range(B), r["counts"], width=0.9, color="#4a7ab5" if r["pass"] else "#c0392b")
        ax.set_title("%s (%s), p = %.2g" % (r["name"], r["method"], r["p"]), fontsize=8)
        ax.set_xticks([])
        ax.tick_params(labelsize=7)
    for ax in [a for row in axes for a in row][len(results):]:
        ax.axis("off")
    fig.tight_layout()
    path = os.path.join(top, "ranks.png")
    fig.savefig(path, dpi=100)
    return path


def svg_ranks(results, top, B):
    cols, pw, ph, pad = 4, 220, 150, 28
    rows = (len(results) + cols - 1) // cols
    w, h = cols * pw, rows * ph
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
           'font-size="10">' % (w, h), '<rect width="100%" height="100%" fill="white"/>']
    for i, r in enumerate(results):
        x0, y0 = (i % cols) * pw, (i // cols) * ph
        e, lo, hi = band(r["n"], B)
        top_count = max(max(r["counts"]), hi) * 1.1 or 1
        plot_w, plot_h = pw - 2 * 10, ph - pad - 10
        def y(c):
            return y0 + pad + plot_h * (1 - c / top_count)
        out.append('<text x="%d" y="%d">%s (%s), p = %.2g</text>' % (x0 + 10, y0 + 16, r["name"], r["method"], r["p"]))
        out.append('<rect x="%d" y="%.1f" width="%d" height="%.1f" fill="#d9d9d9"/>' % (
            x0 + 10, y(hi), plot_w, y(lo) - y(hi)))
        bw = plot_w / B
        colour = "#4a7ab5" if r["pass"] else "#c0392b"
        for b, c in enumerate(r["counts"]):
            out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"/>' % (
                x0 + 10 + b * bw + 1, y(c), bw - 2, y(0) - y(c), colour))
        out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#555"/>' % (x0 + 10, x0 + 10 + plot_w, y(e), y(e)))
        out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="black"/>' % (x0 + 10, x0 + 10 + plot_w, y(0), y(0)))
    out.append("</svg>")
    path = os.path.join(top, "ranks.svg")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return path


# ---------------------------------------------------------------- main


def cpus(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            out += list(range(int(a), int(b) + 1))
        elif part:
            out.append(int(part))
    for c in out:
        print(c)


def main(argv):
    if len(argv) == 3 and argv[1] == "cpus":
        cpus(argv[2])
        return 0
    if len(argv) == 5 and argv[1] == "rank":
        rank_replicate(argv[2], int(argv[3]), int(argv[4]))
        return 0
    if len(argv) == 5 and argv[1] == "analyse":
        return analyse(argv[2], int(argv[3]), int(argv[4]))
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
