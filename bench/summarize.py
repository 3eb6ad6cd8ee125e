#!/usr/bin/env python3
"""Summary of a run of run_benchmarks.sh: every figure beside its reference
and its target, and the growth of each stage's time with the atom count.

  summarize.py OUTPUT_DIRECTORY   (kernels.json, stages.json, wholerun.txt,
                                   numpy.txt, report_chain66)
Standard library only.
"""

import json
import math
import os
import re
import sys


def load_benchmarks(path):
    """{name: real time in seconds} of a Google Benchmark JSON file."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        out[b["name"]] = b["real_time"] * scale[b.get("time_unit", "ns")]
    return out


def slope(xs, ys):
    """Least-squares exponent of y = a x^k over the points."""
    lx = [math.log(x) for x in xs]
    ly = [math.log(y) for y in ys]
    mx, my = sum(lx) / len(lx), sum(ly) / len(ly)
    sxx = sum((a - mx) ** 2 for a in lx)
    sxy = sum((a - mx) * (b - my) for a, b in zip(lx, ly))
    return sxy / sxx


def passes_in_report(path):
    """Eigensolutions of the refinement: one per line of the iteration table,
    plus the final pass."""
    if not os.path.exists(path):
        return None
    row = re.compile(r"^\s*-?\d+\s+-?\d+\.\d\d\s*-?\d\.\d{6}E[+-]\d\d")
    count = 0
    with open(path) as f:
        for line in f:
            if row.match(line):
                count += 1
    return count + 1 if count else None


def ms(x):
    return "%9.2f ms" % (1e3 * x)


def main(argv):
    out = argv[0] if argv else "."
    k = load_benchmarks(os.path.join(out, "kernels.json"))
    s = load_benchmarks(os.path.join(out, "stages.json"))
    lines = []
    verdicts = []

    def target(label, value, limit, text):
        ok = value <= limit
        verdicts.append((label, ok, text))
        return "met" if ok else "MISSED"

    lines.append("EIGENSOLVER beside LAPACK (random symmetric matrices, same run)")
    for n in (100, 300, 600):
        e, d, dd = k.get("BM_EIGV_QR/%d" % n), k.get("BM_dsyev/%d" % n), k.get("BM_dsyevd/%d" % n)
        if e and d:
            lines.append("  order %3d  EIGV_QR %s  dsyev %s  ratio %.2f   dsyevd %s" %
                         (n, ms(e), ms(d), e / d, ms(dd) if dd else "-"))
    e600, d600 = k.get("BM_EIGV_QR/600"), k.get("BM_dsyev/600")
    if e600 and d600:
        lines.append("  target EIGV_QR <= 0.6 x dsyev at 600: %.2f  %s" %
                     (e600 / d600, target("eigensolver", e600 / d600, 0.6,
                                          "%.2f x dsyev at 600" % (e600 / d600))))
    ce, cd, cdd = s.get("Pass.EIGV_QR/66"), s.get("Pass.dsyev/66"), s.get("Pass.dsyevd/66")
    if ce and cd:
        lines.append("  chain block (200 atoms, order 600): EIGV_QR %s  dsyev %s  ratio %.2f"
                     "   dsyevd %s" % (ms(ce), ms(cd), ce / cd, ms(cdd) if cdd else "-"))

    lines.append("")
    lines.append("ONE REFINEMENT PASS, 200-atom chain")
    names = ["ReadCMatrix", "Assembly", "EIGV_QR", "FollowModes", "Jacobian", "Total"]
    for nm in names:
        v = s.get("Pass.%s/66" % nm)
        if v:
            lines.append("  %-12s %s" % (nm, ms(v)))
    tot, eig = s.get("Pass.Total/66"), s.get("Pass.EIGV_QR/66")
    if tot and eig:
        rest = tot - eig
        lines.append("  all but the eigensolver: %s = %.2f x the eigensolver  target <= 0.5: %s" %
                     (ms(rest), rest / eig, target("pass overhead", rest / eig, 0.5,
                                                   "%.2f x eigensolver" % (rest / eig))))
    mf, sv = s.get("Molfit/66"), s.get("Solve/66")
    npass = passes_in_report(os.path.join(out, "report_chain66"))
    if mf and sv and eig and npass:
        extra = npass - 1
        inside = (mf - sv - extra * eig) / extra
        lines.append("  inside the stage (upper estimate; also counts the iteration table and"
                     " the permutation lines): (Molfit - Solve - %d eigensolutions) / %d = %s"
                     " per pass = %.2f x the eigensolver" % (extra, extra, ms(inside),
                                                             inside / eig))
    j4 = s.get("Jacobian400k/66")
    if j4:
        lines.append("  Jacobian at 400000 entries: %s  target < 100 ms: %s" %
                     (ms(j4), target("Jacobian 400k", j4, 0.1, ms(j4).strip())))

    pd, pss = s.get("Proposal.InternalVectorsDense/66"), s.get("Proposal.InternalVectorsSparse/66")
    if pd and pss:
        lines.append("  internal-coordinate eigenvectors over the B-matrix non-zeros, as the"
                     " program sums them (bit-identical): %s beside %s dense" % (ms(pss), ms(pd)))

    lines.append("")
    lines.append("STAGES, 200-atom chain")
    mo = s.get("Molin/66")
    if mo:
        lines.append("  molecule stage %s  target < 50 ms: %s" %
                     (ms(mo), target("molecule stage", mo, 0.05, ms(mo).strip())))
    msf = s.get("MolinScalf/66")
    if msf:
        lines.append("  molecule stage, scale-factor job (FRMAT, dense parameter 0): %s" % ms(msf))
    gp = s.get("Ginv/66")
    if gp:
        lines.append("  GINV of the 594 x 600 B-matrix (zeros left out of its sums): %s" % ms(gp))
    for nm in ("Solve", "Molfit", "Ped", "WholeJob"):
        v = s.get("%s/66" % nm)
        if v:
            lines.append("  %-8s %s" % (nm, ms(v)))
    for nm in ("ReportWrite1M/5", "ReportWrite1M/9"):
        v = s.get(nm)
        if v:
            lines.append("  report writing, 1e6 numbers (%s): %s  target < 150 ms: %s" %
                         ("5E14.6" if nm.endswith("5") else "9F8.2", ms(v),
                          target("report " + nm[-1], v, 0.15, ms(v).strip())))

    lines.append("")
    lines.append("WHOLE JOB, 200 atoms, NRITER=5, PED=2 (program binary)")
    walls, peak = [], None
    path = os.path.join(out, "wholerun.txt")
    if os.path.exists(path):
        for ln in open(path):
            m = re.match(r"wall ([\d.]+)", ln)
            if m:
                walls.append(float(m.group(1)))
            m = re.match(r"peakkb (\d+)", ln)
            if m:
                peak = int(m.group(1))
    wall = min(walls) if walls else s.get("WholeJob/66")
    if wall:
        lines.append("  wall time (best of %d): %.3f s" % (len(walls), wall))
    if wall and eig and npass:
        alone = npass * eig
        lines.append("  its eigensolutions alone: %d x %s = %.3f s; the job is %.2f x that"
                     % (npass, ms(eig).strip(), alone, wall / alone))
    path = os.path.join(out, "perf.txt")
    if wall and os.path.exists(path):
        share, top = 0.0, []
        eig_symbols = ("reduceAndIterate", "solveSymmetricEigenproblem", "householderReduce",
                       "accumulateReflections", "setIdentity", "planeRotation")
        for ln in open(path):
            m = re.match(r"\s*([\d.]+)%\s+\[\.\]\s+(.*\S)", ln)
            if not m:
                continue
            pct, sym = float(m.group(1)), re.split(r"\s{2,}", m.group(2))[0]
            if any(e in sym for e in eig_symbols):
                share += pct
            if len(top) < 6:
                top.append("%s %.1f%%" % (sym.replace("tarvek::", "").replace(
                    "(anonymous namespace)::", ""), pct))
        lines.append("  profile of the job: " + ", ".join(top))
        if npass:
            inside = share / 100.0 * wall / npass
            lines.append("  eigensolver inside the job: %.1f %% of the run, %s per eigensolution"
                         % (share, ms(inside)))
            if cd:
                lines.append("  ... beside dsyev on the same block: %.2f  target <= 0.6: %s" %
                             (inside / cd, target("eigensolver in job", inside / cd, 0.6,
                                                  "%.2f x dsyev" % (inside / cd))))
    nt = None
    path = os.path.join(out, "numpy.txt")
    if os.path.exists(path):
        for ln in open(path):
            m = re.match(r"RESULT numpy_total ([\d.]+) eigh_total ([\d.]+) eigh_count (\d+)", ln)
            if m:
                nt = float(m.group(1))
                lines.append("  numpy pipeline: %.3f s (of it %d x dsyevd: %.3f s)" %
                             (nt, int(m.group(3)), float(m.group(2))))
    if wall and nt:
        r = wall / nt
        lines.append("  program / numpy: %.2f  target <= 2: %s  stretch <= 1.3: %s" %
                     (r, target("vs numpy", r, 2.0, "%.2f x numpy" % r),
                      target("vs numpy (stretch)", r, 1.3, "%.2f x numpy" % r)))
    if peak:
        lines.append("  peak memory: %.1f MB  target < 200 MB: %s" %
                     (peak / 1024.0, target("peak memory", peak / 1024.0, 200.0,
                                            "%.1f MB" % (peak / 1024.0))))

    lines.append("")
    lines.append("GROWTH WITH THE ATOM COUNT (times in ms; exponent k of t ~ N^k)")
    chains = [13, 26, 39, 53, 66]
    atoms = [3 * n + 2 for n in chains]
    rows = [("molecule stage", "Molin"), ("frequency stage, no refinement", "Solve"),
            ("frequency stage, NRITER=5", "Molfit"), ("P.E.D. stage", "Ped"),
            ("whole job", "WholeJob"), ("pass: assembly", "Pass.Assembly"),
            ("pass: EIGV_QR", "Pass.EIGV_QR"), ("pass: mode following", "Pass.FollowModes"),
            ("pass: Jacobian", "Pass.Jacobian"), ("pass: total", "Pass.Total"),
            ("dsyev (same matrix)", "Pass.dsyev")]
    header = "| stage | " + " | ".join("%d atoms" % a for a in atoms) + " | exponent |"
    lines.append(header)
    lines.append("|" + "---|" * (len(atoms) + 2))
    for label, key in rows:
        vals = [s.get("%s/%d" % (key, n)) for n in chains]
        if not all(vals):
            continue
        cells = " | ".join("%.3g" % (1e3 * v) for v in vals)
        lines.append("| %s | %s | %.2f |" % (label, cells, slope(atoms, vals)))

    lines.append("")
    lines.append("DECK CHECKS (full deck at PRINT=0): C-matrix elements, modes and the wavenumbers after the fit")
    for n, a in zip(chains, atoms):
        path = os.path.join(out, "check_chain%d" % n)
        if not os.path.exists(path):
            continue
        text = open(path).read()
        m = re.search(r"NR OF C-MATRIX ELEMENTS :\s*(\d+)", text)
        # the first CALC. table is that of the final parameters; count its modes
        calc = []
        for ln in text.splitlines():
            if ln.startswith(" CALC. ") and not ln.startswith(" CALC. AND"):
                body = ln[8:]
                for q in range(0, len(body), 8):
                    field = body[q:q + 8].strip()
                    calc.append(float(field) if field and "*" not in field else float("nan"))
            if calc and ln.startswith(" SIGNIFICANT"):
                break
        pos = sum(1 for w in calc if w > 0.3)
        neg = sum(1 for w in calc if w < -0.3)
        rms = re.search(r"RMS FREQUENCY ERROR :\s*(\S+)", text)
        lines.append("  %3d atoms: %s C-matrix elements, %d modes, %d real vibrations"
                     " (3N-6 = %d), %d imaginary, %.1f..%.1f cm-1, RMS error %s" %
                     (a, m.group(1) if m else "?", len(calc), pos, 3 * a - 6, neg,
                      min((w for w in calc if w > 0.3), default=0.0), max(calc, default=0.0),
                      rms.group(1) if rms else "-"))

    lines.append("")
    lines.append("TARGETS")
    for label, ok, text in verdicts:
        lines.append("  %-22s %-6s %s" % (label, "met" if ok else "MISSED", text))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
