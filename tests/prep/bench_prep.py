#!/usr/bin/python3
"""How long `tarvek prep` takes on a 100-atom input (a benchmark, not a test).

Writes a formatted checkpoint of the n-alkane C33H68 (101 atoms, a zigzag
chain) with a Hessian of 0.3 hartree/bohr^2 on the diagonal, runs
tarvek-prep on it with both coordinate sets, and with the valence set and
--symmetry, five times each in a temporary directory and prints the best
wall-clock time of each.

    /usr/bin/python3 tests/prep/bench_prep.py build/tarvek-prep
"""
import os, subprocess, sys, tempfile, time

exe = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tarvek-prep")
atoms = []
n = 33
for k in range(n):
    s = 1 if k % 2 == 0 else -1
    atoms.append((6, 1.26 * k, 0.42 * s, 0.0))
for k in range(n):
    s = 1 if k % 2 == 0 else -1
    for z in (0.89, -0.89):
        atoms.append((1, 1.26 * k, s * 1.05, z))
atoms.append((1, -1.09, 0.42, 0.0))
atoms.append((1, 1.26 * (n - 1) + 1.09, 0.42 * (1 if (n - 1) % 2 == 0 else -1), 0.0))
bohr = 0.529177210903
n3 = 3 * len(atoms)


def array(name, kind, values):
    out = "%-40s   %s   N=%12d\n" % (name, kind, len(values))
    per, fmt = (6, "%12d") if kind == "I" else (5, "%16.8E")
    for i in range(0, len(values), per):
        out += "".join(fmt % v for v in values[i:i + per]) + "\n"
    return out


text = "C33H68\nFreq\n%-40s   I     %12d\n" % ("Number of atoms", len(atoms))
text += array("Atomic numbers", "I", [a[0] for a in atoms])
text += array("Current cartesian coordinates", "R", [c / bohr for a in atoms for c in a[1:]])
text += array("Cartesian Force Constants", "R",
              [0.3 if i == j else 0.0 for i in range(n3) for j in range(i + 1)])
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "c33h68.fchk")
    open(path, "w").write(text)
    for scheme, extra in (("valence", []), ("natural", []), ("valence", ["--symmetry"])):
        best = 1e9
        for _ in range(5):
            out = os.path.join(d, scheme + "".join(extra))
            os.makedirs(out, exist_ok=True)
            for f in ("deck", "cartfc"):
                if os.path.exists(os.path.join(out, f)):
                    os.remove(os.path.join(out, f))
            t = time.perf_counter()
            r = subprocess.run([exe, path, "--coords", scheme, "-o", out] + extra,
                               capture_output=True, text=True)
            best = min(best, time.perf_counter() - t)
            if r.returncode != 0:
                sys.exit(r.stderr)
        print("%d atoms, %s: %.3f s  (%s)" % (len(atoms), " ".join([scheme] + extra), best,
                                              r.stdout.strip()))
