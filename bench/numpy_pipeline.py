#!/usr/bin/python3
"""The computation of the chain job done with numpy, as the yardstick of the
whole-job timing.

For the chain of gen_chain.py (same geometry, coordinates, force field and
observed wavenumbers) it does what the program's job does, in numpy:

  1. the Wilson B-matrix (rows from gen_chain), the C-matrix of every
     force-field parameter in mass-weighted Cartesian coordinates,
     M^-1/2 B^T E_p B M^-1/2 (E_p: the parameter's pattern over the internal
     coordinates), kept as its non-zero lower-triangle entries;
  2. per refinement pass: the block matrix sum_p value_p C_p, one
     eigensolution with LAPACK's dsyevd (numpy.linalg.eigh), mode following
     against the previous pass, the eigenvalue derivatives of the varied
     parameters (one pass over the C-matrix entries, all modes at once), the
     normal equations of the observed modes and a damped (Marquardt) step;
     NRITER passes with derivatives plus the final pass at the iteration limit;
  3. the P.E.D. stage: the L-matrix B M^-1/2 U of the vibrational modes and the
     P.E.D. fractions L^2 diag(F) / lambda.

Run it with Debian's /usr/bin/python3 and python3-numpy.  It prints the time
of each part, the number of eigensolutions and their summed time, and the
wavenumbers of the observed modes at the starting force field (to compare with
the program's report).  One thread: set OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
when numpy's BLAS is threaded.

  numpy_pipeline.py --carbons 66 [--iterations 5] [--repeat 3]
"""

import argparse
import ctypes
import os
import re
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_chain  # noqa: E402

WAVENUMBER_FACTOR = 1302.7915


def parameters(chain):
    """(value, range, pairs) per force-field parameter in deck order; pairs are
    (row a, row b) of internal coordinates, a == b for a diagonal term."""
    index = {}
    for num, (g, _) in enumerate(chain.coords):
        index.setdefault(g, []).append(num)
    out = []
    for g, value, rng in gen_chain.DIAGONAL:
        out.append((value, rng, [(a, a) for a in index[g]]))
    for g1, itype, g2, value in gen_chain.INTERACTIONS:
        pairs = []
        for a in index[g1]:
            for b in index[g2]:
                if g1 == g2 and b >= a:
                    break
                if gen_chain.selected(itype, chain.coords[a][1], chain.coords[b][1]):
                    pairs.append((a, b))
        out.append((value, 0.0, pairs))
    return out


def b_matrix(chain):
    rows = gen_chain.b_rows(chain)
    n3 = 3 * chain.natoms()
    B = np.zeros((len(rows), n3))
    for r, row in enumerate(rows):
        for atom, v in row.items():
            B[r, 3 * atom:3 * atom + 3] = v
    return B


def c_matrices(chain, B, params):
    """Per parameter: (i, k, c) arrays of the non-zero lower-triangle entries
    (i >= k) of its mass-weighted Cartesian C-matrix."""
    minv = 1.0 / np.sqrt(np.repeat(np.array(chain.masses), 3))
    lists = []
    for _, _, pairs in params:
        a = np.array([p[0] for p in pairs])
        b = np.array([p[1] for p in pairs])
        diag = a == b
        C = B[a[diag]].T @ B[a[diag]]
        if (~diag).any():
            X = B[a[~diag]].T @ B[b[~diag]]
            C = C + X + X.T
        C = C * minv[:, None] * minv[None, :]
        i, k = np.nonzero(np.tril(C))
        lists.append((i, k, C[i, k]))
    return lists


def assemble(n3, lists, values):
    F = np.zeros((n3, n3))
    for (i, k, c), v in zip(lists, values):
        F[i, k] += c * v  # (i, k) unique within one parameter's list
    return F


def jacobian(U, lists, varied):
    """d eigenvalue / d value_p for the varied parameters, all modes at once:
    sum over the entries of c * U(i,:) U(k,:), off-diagonal entries twice."""
    J = np.empty((len(varied), U.shape[0]))
    for row, p in enumerate(varied):
        i, k, c = lists[p]
        d = np.where(i == k, c, 2.0 * c)
        J[row] = d @ (U[i] * U[k])
    return J


def follow(Uref, U):
    """Greedy mode following: reference mode r takes the free current mode of
    largest |overlap|."""
    ov = np.abs(Uref.T @ U)
    n = ov.shape[0]
    perm = np.empty(n, dtype=int)
    taken = np.zeros(n, dtype=bool)
    for r in range(n):
        row = np.where(taken, -1.0, ov[r])
        c = int(np.argmax(row))
        perm[r] = c
        taken[c] = True
    return perm


def run(n, iterations, verbose=True):
    t = {}
    eig_times = []
    t0 = time.perf_counter()
    chain = gen_chain.Chain(n)
    params = parameters(chain)
    obs = gen_chain.observations(chain)
    t["input"] = time.perf_counter() - t0

    t1 = time.perf_counter()
    B = b_matrix(chain)
    lists = c_matrices(chain, B, params)
    t["cmatrices"] = time.perf_counter() - t1
    n3 = B.shape[1]

    values = np.array([p[0] for p in params])
    ranges = np.array([p[1] for p in params])
    varied = [p for p in range(len(params)) if ranges[p] != 0.0]
    modes = np.array([m - 1 for m, _ in obs])
    target = np.array([(v / WAVENUMBER_FACTOR) ** 2 for _, v in obs])
    weight = np.ones(len(obs))

    t2 = time.perf_counter()
    Uref = None
    lam = None
    chi_best = None
    first = None
    for it in range(iterations + 1):
        F = assemble(n3, lists, values)
        te = time.perf_counter()
        e, U = np.linalg.eigh(F, UPLO="L")
        eig_times.append(time.perf_counter() - te)
        if first is None:
            first = e.copy()
        if Uref is not None:
            perm = follow(Uref, U)
            cur = perm[modes]
        else:
            cur = modes
        if it == iterations:
            break  # the final pass: modes of the last parameters only
        J = jacobian(U, lists, varied)
        r = target - e[cur]
        Jo = J[:, cur]
        N = (Jo * weight) @ Jo.T
        g = (Jo * weight) @ r
        chi = float(np.sum(weight * r * r))
        if lam is None:
            lam = float(np.sum(g * g / np.diag(N)) / chi)
        if chi_best is not None and chi > chi_best:
            lam *= 2.0
        else:
            chi_best = chi
            lam /= 3.0
        A = N + lam * np.diag(np.diag(N))
        values[varied] += np.linalg.solve(A, g)
        Uref = U
    t["passes"] = time.perf_counter() - t2

    t3 = time.perf_counter()
    sqrt_mass = np.sqrt(np.repeat(np.array(chain.masses), 3))
    vib = e >= 1.0e-6
    L = B @ (U[:, vib] / sqrt_mass[:, None])
    fint_diag = np.zeros(B.shape[0])
    for p, (_, _, pairs) in enumerate(params):
        for a, b in pairs:
            if a == b:
                fint_diag[a] += values[p]
    ped = L * L * fint_diag[:, None] / e[vib][None, :]
    t["ped"] = time.perf_counter() - t3
    t["total"] = time.perf_counter() - t0
    t["eigensolutions"] = len(eig_times)
    t["eigh_total"] = sum(eig_times)
    t["ped_checksum"] = float(ped.sum())
    wn = np.sign(first) * WAVENUMBER_FACTOR * np.sqrt(np.abs(first))
    t["observed_modes"] = [(int(m) + 1, float(wn[m])) for m in modes]
    t["positive_modes"] = int(np.sum(first > 1.0e-9))
    t["below_ped_threshold"] = int(np.sum((first > 1.0e-9) & (first < 1.0e-6)))
    return t


def blas_in_use():
    """The BLAS/LAPACK libraries this process has loaded (from /proc/self/maps)
    and, for OpenBLAS, its build configuration, the kernel it chose for this
    processor and its thread count."""
    libs = []
    try:
        with open("/proc/self/maps") as f:
            for line in f:
                path = line.split()[-1]
                base = os.path.basename(path)
                if re.match(r"lib(open)?blas|liblapack", base) and path not in libs:
                    libs.append(path)
    except OSError:
        pass
    text = "libraries: " + (", ".join(libs) if libs else "none found")
    for path in libs:
        try:
            lib = ctypes.CDLL(path)
            lib.openblas_get_config.restype = ctypes.c_char_p
            lib.openblas_get_corename.restype = ctypes.c_char_p
        except (OSError, AttributeError):
            continue
        text += "; OpenBLAS %s, kernel %s, %d threads" % (
            lib.openblas_get_config().decode(), lib.openblas_get_corename().decode(),
            lib.openblas_get_num_threads())
        break
    return text


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--carbons", type=int, default=66)
    ap.add_argument("--iterations", type=int, default=5)
    ap.add_argument("--repeat", type=int, default=3, help="runs; the fastest is reported")
    args = ap.parse_args(argv)
    best = None
    for _ in range(args.repeat):
        t = run(args.carbons, args.iterations)
        if best is None or t["total"] < best["total"]:
            best = t
    atoms = 3 * args.carbons + 2
    print("numpy %s, n=%d (%d atoms), %d iterations, best of %d" %
          (np.__version__, args.carbons, atoms, args.iterations, args.repeat))
    print("  BLAS " + blas_in_use())
    for key in ("input", "cmatrices", "passes", "ped", "total", "eigh_total"):
        print("  %-12s %9.4f s" % (key, best[key]))
    print("  eigensolutions %d (dsyevd, order %d), %.4f s each" %
          (best["eigensolutions"], 3 * atoms, best["eigh_total"] / best["eigensolutions"]))
    print("  positive eigenvalues at the start: %d (3N-6 = %d), of them %d below the P.E.D."
          " stage's 1e-6" % (best["positive_modes"], 3 * atoms - 6, best["below_ped_threshold"]))
    print("  start wavenumbers of the observed modes: " +
          " ".join("%d:%.2f" % mw for mw in best["observed_modes"]))
    print("RESULT numpy_total %.6f eigh_total %.6f eigh_count %d" %
          (best["total"], best["eigh_total"], best["eigensolutions"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
