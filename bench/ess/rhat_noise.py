#!/usr/bin/env python3
"""How often split R-hat exceeds a limit when the chains are already right.

Two chains of N draws each, every one a stationary AR(1) series with the
same mean and variance (so nothing is wrong with them), whose autocorrelation
is set so that the two chains together hold a given number of effective
samples. The split R-hat is the one `posterior` prints (each chain cut in
halves, the between-halves variance against the within). Prints, per ESS,
the share of replicates above the limit, the median and the 95th percentile.

    bench/ess/rhat_noise.py [--draws 5000] [--limit 1.01] [--reps 3000]
"""
import argparse

import numpy as np


def split_rhat(chains):
    # chains: array (reps, chains, n)
    half = chains.shape[2] // 2
    parts = np.concatenate([chains[:, :, :half], chains[:, :, half:2 * half]], axis=1)
    means = parts.mean(axis=2)
    variances = parts.var(axis=2, ddof=1)
    b = half * means.var(axis=1, ddof=1)
    w = variances.mean(axis=1)
    return np.sqrt(((half - 1) / half * w + b / half) / w)


def ar1(rng, reps, chains, n, phi, warm=2000):
    x = rng.standard_normal((reps, chains)) / np.sqrt(1 - phi * phi)
    out = np.empty((reps, chains, n))
    for t in range(-warm, n):
        x = phi * x + rng.standard_normal((reps, chains))
        if t >= 0:
            out[:, :, t] = x
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--draws", type=int, default=5000, help="draws per chain")
    ap.add_argument("--limit", type=float, default=1.01)
    ap.add_argument("--reps", type=int, default=3000)
    ap.add_argument("--ess", type=float, nargs="*", default=[170, 330, 660, 1000],
                    help="effective samples of the two chains together")
    args = ap.parse_args()
    rng = np.random.default_rng(1)
    print(f"2 chains of {args.draws} draws; share of replicates with split R-hat > {args.limit}")
    print("| ESS (2 chains) | share above | median | 95th percentile |")
    print("|---|---|---|---|")
    for ess in args.ess:
        tau = 2 * args.draws / ess  # integrated autocorrelation time
        phi = (tau - 1) / (tau + 1)
        r = split_rhat(ar1(rng, args.reps, 2, args.draws, phi))
        print(f"| {ess:g} | {np.mean(r > args.limit):.3f} | {np.median(r):.4f} | "
              f"{np.percentile(r, 95):.4f} |")


if __name__ == "__main__":
    main()
