#!/usr/bin/env python3
"""The coverage study's two halves (standard library only).

  coverage.py draw SETS SEED FILE
      draws the truth of each simulated set and writes FILE, one line per set:
      `id sim_seed fit_seed pwsurv-simulate options...`. The same SETS and SEED
      give the same file.

  coverage.py analyse DIR
      reads every set under DIR/sets (the truth written by pwsurv-simulate and
      the outputs of pwsurv-adaptive: CODA files, solutions, the
      standard error of each chain), and writes into DIR:
        intervals.tsv   one line per set and parameter: truth, 50 % and 90 %
                        intervals, whether each holds the truth
        misses.tsv      the lines of intervals.tsv whose 90 % interval misses
        odd.txt         one line per set with anything odd (R-hat, warnings)
        coverage.md     the coverage tables: all sets, and the sets whose
                        chains agree
      and prints odd.txt and the tables.

Intervals of the scalars (rho, lambda, rhop[k], tau[k], vara, varr[k], h2, and
the derived rho*log(lambda)) are the central quantiles of the draws of all
chains pooled. The fixed levels, covariates, random levels and animal values
have no draws in the outputs: their intervals are mean +- z psd from
`solutions` (pooled over the chains), that is a normal approximation. With one
change point, the table adds the change point's exact posterior given the truth
of every other parameter, which needs no chain.
"""

import glob
import math
import os
import random
import re
import sys

# The second table keeps the sets whose worst split R-hat is at most this.
AGREE = 1.05
Z50 = 0.6744897501960817
Z90 = 1.6448536269514722
# A progress line of pwsurv-adaptive on standard error; every other line counts.
PROGRESS = re.compile(r"^\S+: +\d+% \(\d+ of \d+ iterations\)")


# ---------------------------------------------------------------- drawing


def fmt(x):
    return "%.4g" % x


def draw(sets, seed, path):
    rng = random.Random(seed)
    lines = []
    for i in range(1, sets + 1):
        animals = rng.randint(300, 500)
        records = int(round(animals * rng.uniform(0.6, 0.9)))
        rho = rng.uniform(0.8, 2.0)
        lam = math.exp(rng.uniform(math.log(0.001), math.log(0.004)))
        nchg = 1 if rng.random() < 0.5 else 0
        q = rng.uniform(0.3, 0.7)
        mult = rng.uniform(0.5, 2.0)
        vara = rng.uniform(0.1, 0.6)
        levels = rng.randint(10, 20)
        varr = rng.uniform(0.1, 0.4)
        fixed = [rng.uniform(-0.6, 0.6), rng.uniform(-0.6, 0.6)]
        cov = rng.uniform(-0.5, 0.5)
        censoring = rng.uniform(0.1, 0.3)
        sim_seed = rng.randint(1, 999999)
        fit_seed = rng.randint(1, 999999)
        opts = [
            "--animals", str(animals), "--records", str(records),
            "--fixed", "3", "--covariates", "1", "--random", str(levels),
            "--change-points", str(nchg),
            "--rho", fmt(rho), "--lambda", fmt(lam),
            "--fixed-effects", ",".join(fmt(x) for x in fixed),
            "--covariate-effects", fmt(cov),
            "--vara", fmt(vara), "--varr", fmt(varr),
            "--censoring", fmt(censoring),
        ]
        if nchg:
            # The change at the q quantile of the baseline Weibull.
            t = (-math.log(1.0 - q)) ** (1.0 / float(fmt(rho))) / float(fmt(lam))
            opts += ["--multipliers", fmt(mult), "--change-times", str(int(round(t)))]
        lines.append("%03d %d %d %s" % (i, sim_seed, fit_seed, " ".join(opts)))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- reading


def read_pairs(path):
    out = {}
    with open(path) as f:
        for line in f:
            p = line.split()
            if len(p) >= 2:
                out[p[0]] = float(p[1])
    return out


def read_coda(folder):
    """Every chain's draws in a fit folder: a list of {name: [values]}."""
    chains = []
    files = sorted(glob.glob(os.path.join(folder, "**", "coda_chain*.txt"), recursive=True))
    for path in files:
        index = os.path.join(os.path.dirname(path), "coda_index.txt")
        with open(path) as f:
            values = [float(line.split()[1]) for line in f if line.strip()]
        draws = {}
        with open(index) as f:
            for line in f:
                p = line.split()
                if len(p) == 3:
                    draws[p[0]] = values[int(p[1]) - 1:int(p[2])]
        chains.append(draws)
    return chains


def read_solutions(folder):
    """Each solutions file of a fit folder: {(kind, effect, level): (mean, psd)}."""
    out = []
    for path in sorted(glob.glob(os.path.join(folder, "**", "solutions"), recursive=True)):
        rows = {}
        with open(path) as f:
            next(f)
            for line in f:
                p = line.split()
                rows[(p[0], p[1], p[2])] = (float(p[3]), float(p[4]))
        out.append(rows)
    return out


def pool_solutions(files, n):
    """Mean and sd over chains of n draws each, from their means and sds."""
    pooled = {}
    m = len(files)
    for key in files[0]:
        means = [f[key][0] for f in files]
        sds = [f[key][1] for f in files]
        mean = sum(means) / m
        if m == 1:
            pooled[key] = (mean, sds[0])
            continue
        ss = sum((n - 1) * s * s for s in sds) + sum(n * (x - mean) ** 2 for x in means)
        pooled[key] = (mean, math.sqrt(ss / (m * n - 1)))
    return pooled


# ---------------------------------------------------------------- summaries


def quantile(sorted_x, p):
    """R's type 7."""
    h = (len(sorted_x) - 1) * p
    lo = int(math.floor(h))
    hi = min(lo + 1, len(sorted_x) - 1)
    return sorted_x[lo] + (h - lo) * (sorted_x[hi] - sorted_x[lo])


def variance(x):
    n = len(x)
    m = sum(x) / n
    return sum((v - m) ** 2 for v in x) / (n - 1)


def split_rhat(chains):
    """The split-chain R-hat of posterior (each chain cut in two halves)."""
    halves = []
    for x in chains:
        n = len(x) // 2
        if n < 2:
            return float("nan")
        halves += [x[:n], x[len(x) - n:]]
    n = len(halves[0])
    w = sum(variance(h) for h in halves) / len(halves)
    b_n = variance([sum(h) / n for h in halves])
    if w <= 0:
        return float("nan") if b_n > 0 else 1.0
    return math.sqrt(((n - 1) / n * w + b_n) / w)


def interval_rows(truth, draws):
    x = sorted(draws)
    return (truth, quantile(x, 0.25), quantile(x, 0.75), quantile(x, 0.05), quantile(x, 0.95))


def normal_rows(truth, mean, sd):
    return (truth, mean - Z50 * sd, mean + Z50 * sd, mean - Z90 * sd, mean + Z90 * sd)


# ---------------------------------------------------------------- the change point, exactly


def change_point_given_truth(data, truth):
    """The posterior of a single change point when every other parameter is at
    its truth, with the multiplier integrated out under its flat prior: exact,
    no chain. Returns (lo50, hi50, lo90, hi90) or None.

    With records (t, event, e = exp(eta)), H(t) = (lambda t)^rho, and the
    change at tau, the likelihood in the multiplier r is
    r^k exp(-A(tau) - r D(tau)), k the events after tau, A the hazard up to
    tau, D the hazard after it; over r > 0 it integrates to
    exp(-A) k! / D^(k+1). tau runs over the change point's window: whole
    numbers more than 50 above 0 and 50 below the largest time."""
    rho, lam = truth["rho"], truth["lambda"]
    animals = {}
    with open(os.path.join(data, "truth_animals.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) == 2:
                animals[p[0]] = float(p[1])
    recs = []
    with open(os.path.join(data, "data.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) != 6:  # one fixed effect, one covariate, one random effect
                return None
            eta = (truth.get("fixed[1][%s]" % p[2], 0.0) + float(p[3]) * truth["cov[1]"] +
                   truth["random[1][%s]" % p[4]] + animals[p[5]])
            recs.append((int(p[0]), int(p[1]), math.exp(eta)))
    recs.sort()
    largest = recs[-1][0]
    # Sums over the records after tau, walked from the largest tau down.
    e_after = h_after = 0.0
    k_after = 0
    h_before = sum(e * (lam * t) ** rho for t, _, e in recs)  # records with t <= tau
    i = len(recs)
    logp = []
    for tau in range(largest - 51, 50, -1):
        while i > 0 and recs[i - 1][0] > tau:
            t, ev, e = recs[i - 1]
            h = e * (lam * t) ** rho
            e_after += e
            h_after += h
            h_before -= h
            k_after += ev
            i -= 1
        ht = (lam * tau) ** rho
        d = h_after - ht * e_after
        if d <= 0:
            continue
        a = h_before + ht * e_after
        logp.append((tau, -a + math.lgamma(k_after + 1) - (k_after + 1) * math.log(d)))
    if not logp:
        return None
    logp.reverse()
    top = max(v for _, v in logp)
    w = [(t, math.exp(v - top)) for t, v in logp]
    total = sum(x for _, x in w)
    bounds, cum, want = {}, 0.0, [0.05, 0.25, 0.75, 0.95]
    for t, x in w:
        cum += x / total
        while want and cum >= want[0]:
            bounds[want.pop(0)] = t
    for p in want:
        bounds[p] = w[-1][0]
    return bounds[0.25], bounds[0.75], bounds[0.05], bounds[0.95]


# ---------------------------------------------------------------- analysis


def natural(name):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)]


def analyse_set(folder):
    """Rows (param, truth, lo50, hi50, lo90, hi90) and odd remarks of one set."""
    rows, odd, worst = [], [], float("nan")
    data = os.path.join(folder, "data")
    fit = os.path.join(folder, "fit")
    for err in sorted(glob.glob(os.path.join(folder, "*.err")) +
                      glob.glob(os.path.join(fit, "*.err"))):
        with open(err) as f:
            for line in f:
                line = line.strip()
                if line and not PROGRESS.match(line):
                    # The gist: no program name, no advice after the first
                    # "; " (the whole line stays in the .err file).
                    line = re.sub(r"^pwsurv-\w+: (warning: )?", "", line).split("; ")[0]
                    line = re.sub(r"scalars? ha(s|ve) an effective sample size under 100 "
                                  r"\(see posterior\)", "with ESS < 100", line)
                    odd.append("%s: %s" % (os.path.basename(err)[:-4], line))
    status = os.path.join(folder, "status")
    if os.path.exists(status):
        with open(status) as f:
            for line in f:
                if line.strip():
                    odd.append(line.strip())
    if not os.path.exists(os.path.join(data, "truth.txt")):
        odd.append("no data set")
        return rows, odd, worst
    truth = read_pairs(os.path.join(data, "truth.txt"))
    chains = read_coda(fit)
    if not chains or not chains[0].get("rho"):
        odd.append("no draws")
        return rows, odd, worst

    # The scalars with a truth, and two derived ones.
    names = [n for n in chains[0] if n in truth and n != "seed"]
    names.sort(key=natural)
    series = {n: [c[n] for c in chains] for n in names}
    series["rho*log(lambda)"] = [[r * math.log(l) for r, l in zip(c["rho"], c["lambda"])]
                                 for c in chains]
    truth["rho*log(lambda)"] = truth["rho"] * math.log(truth["lambda"])
    if "h2" in chains[0]:
        series["h2"] = [c["h2"] for c in chains]
        varr = sum(v for k, v in truth.items() if k.startswith("varr["))
        truth["h2"] = truth["vara"] / (truth["vara"] + varr + math.pi ** 2 / 6)
    rhats = []
    for name, per_chain in series.items():
        pooled = [v for c in per_chain for v in c]
        rows.append((name,) + interval_rows(truth[name], pooled))
        if len(per_chain) > 1:
            r = split_rhat(per_chain)
            worst = r if not worst >= r else worst
            if not r <= 1.01:
                note = "%s %.3f" % (name, r)
                if not r <= 1.1:  # chains apart: where each sits
                    note += " (chain medians %s)" % "/".join(
                        "%.3g" % quantile(sorted(c), 0.5) for c in per_chain)
                rhats.append(note)
    if rhats:
        odd.insert(0, "R-hat > 1.01: " + ", ".join(rhats))

    # Effect levels and animals: the normal approximation from solutions.
    files = read_solutions(fit)
    n = len(chains[0]["rho"])
    sol = pool_solutions(files, n) if files else {}
    for (kind, effect, level), (mean, sd) in sol.items():
        if kind == "fixed":
            name = "fixed[%s][%s]" % (effect, level)
        elif kind == "covariate":
            name = "cov[%s]" % effect
        elif kind == "random":
            name = "random[%s][%s]" % (effect, level)
        else:
            continue
        if name in truth:
            rows.append((name,) + normal_rows(truth[name], mean, sd))
    recorded = set()
    with open(os.path.join(data, "data.txt")) as f:
        for line in f:
            p = line.split()
            if p:
                recorded.add(p[-1])
    with open(os.path.join(data, "truth_animals.txt")) as f:
        for line in f:
            p = line.split()
            if len(p) == 2 and ("animal", "1", p[0]) in sol:
                mean, sd = sol[("animal", "1", p[0])]
                kind = "animal[recorded]" if p[0] in recorded else "animal[unrecorded]"
                rows.append((kind + ":" + p[0],) + normal_rows(float(p[1]), mean, sd))

    # The change point's own posterior given the truth of the rest, no chain:
    # what the intervals of tau would hold with perfect mixing and every other
    # parameter known.
    if "tau[2]" in truth and "tau[3]" not in truth:
        exact = change_point_given_truth(data, truth)
        if exact:
            rows.append(("tau[2] exact, the rest at the truth", truth["tau[2]"]) + exact)
    return rows, odd, worst


def group_of(name):
    """The row of the table a parameter counts in."""
    if name.startswith("random["):
        return re.sub(r"\]\[\d+\]$", "][*]", name)
    if name.startswith("animal["):
        return name.split(":")[0]
    return name


ORDER = ["rho", "lambda", "rho*log(lambda)", "rhop", "tau[2]", "tau", "vara", "varr", "h2", "fixed",
         "cov", "random", "animal[recorded]", "animal[unrecorded]"]


def order_key(group):
    for i, prefix in enumerate(ORDER):
        if group == prefix or group.startswith((prefix + "[", prefix + " ")):
            return (i, natural(group))
    return (len(ORDER), natural(group))


def table(results):
    """results: {set: [rows]}. Markdown table of coverage per parameter."""
    per_group = {}  # group -> {set: [hits50, hits90, count]}
    for s, rows in results.items():
        for name, t, lo50, hi50, lo90, hi90 in rows:
            g = per_group.setdefault(group_of(name), {}).setdefault(s, [0, 0, 0])
            g[0] += lo50 <= t <= hi50
            g[1] += lo90 <= t <= hi90
            g[2] += 1
    out = ["| parameter | sets | 50 % interval holds truth | 90 % interval holds truth |",
           "|---|---|---|---|"]
    for group in sorted(per_group, key=order_key):
        sets = per_group[group]
        cells = []
        for i in (0, 1):
            if all(v[2] == 1 for v in sets.values()):
                # One value per set: binomial.
                n = len(sets)
                p = sum(v[i] for v in sets.values()) / n
                err = 2 * math.sqrt(p * (1 - p) / n)
            else:
                # Many values per set, not independent within a set: the error
                # of the mean of the per-set fractions, from their spread.
                fr = [v[i] / v[2] for v in sets.values()]
                n = len(fr)
                p = sum(fr) / n
                err = 2 * math.sqrt(variance(fr) / n) if n > 1 else float("nan")
            cells.append("%.2f ± %.2f" % (p, err))
        count = "" if all(v[2] == 1 for v in sets.values()) else (
            " (%d values)" % sum(v[2] for v in sets.values()))
        out.append("| %s | %d%s | %s | %s |" % (group, len(sets), count, cells[0], cells[1]))
    return "\n".join(out) + "\n"


def analyse(top):
    results, odd_lines, agree = {}, [], set()
    for folder in sorted(glob.glob(os.path.join(top, "sets", "*"))):
        s = os.path.basename(folder)
        rows, odd, worst = analyse_set(folder)
        results[s] = rows
        if worst <= AGREE:
            agree.add(s)
        if odd:
            odd_lines.append("set %s: %s" % (s, " | ".join(odd)))
    with open(os.path.join(top, "intervals.tsv"), "w") as f, \
            open(os.path.join(top, "misses.tsv"), "w") as g:
        head = "set\tparameter\ttruth\tlo50\thi50\tlo90\thi90\tin50\tin90\n"
        f.write(head)
        g.write(head)
        for s, rows in results.items():
            for name, t, lo50, hi50, lo90, hi90 in rows:
                in50, in90 = int(lo50 <= t <= hi50), int(lo90 <= t <= hi90)
                line = "%s\t%s\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\t%d\t%d\n" % (
                    s, name, t, lo50, hi50, lo90, hi90, in50, in90)
                f.write(line)
                if not in90 and not name.startswith(("animal", "random")):
                    g.write(line)
    with open(os.path.join(top, "odd.txt"), "w") as f:
        f.write("".join(line + "\n" for line in odd_lines))
    md = table({s: r for s, r in results.items() if r})
    md += ("\nThe %d sets whose chains agree (every scalar's split R-hat at most %.2f):\n\n" %
           (len(agree), AGREE))
    md += table({s: r for s, r in results.items() if r and s in agree})
    with open(os.path.join(top, "coverage.md"), "w") as f:
        f.write(md)
    for line in odd_lines:
        print(line)
    print()
    print(md, end="")


def main(argv):
    if len(argv) == 5 and argv[1] == "draw":
        draw(int(argv[2]), int(argv[3]), argv[4])
    elif len(argv) == 3 and argv[1] == "analyse":
        analyse(argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
