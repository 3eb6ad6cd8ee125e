#!/usr/bin/env python3
"""Summary of a run of run_benchmarks.sh: every figure beside its reference
and its target, and the growth of each stage's time with the atom count.

  summarize.py OUTPUT_DIRECTORY [CORES]   (kernels.json, kernels_netlib.json,
      stages.json, wholerun.txt, whole/*.json, numpy_*.txt, report_chain66)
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


def load_counters(path, name, counter):
    """A user counter of one benchmark of a Google Benchmark JSON file."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        for b in json.load(f).get("benchmarks", []):
            if b["name"] == name and counter in b:
                return float(b[counter])
    return None


def whole_run(out, name):
    """(min, mean) seconds and peak kB of a whole-process run of run_benchmarks.sh."""
    path = os.path.join(out, "whole", name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        r = json.load(f)["results"][0]
    peak = None
    kb = os.path.join(out, "whole", name + ".peakkb")
    if os.path.exists(kb):
        words = open(kb).read().split()
        peak = int(words[-1]) if words else None
    return r["min"], r["mean"], peak


def numpy_runs(out):
    """{threads: total seconds} of the numpy pipeline on OpenBLAS, and the
    reference-LAPACK figure (or None)."""
    runs, netlib = {}, None
    for fn in sorted(os.listdir(out)):
        m = re.match(r"numpy_(openblas|netlib)_(\d+)\.txt$", fn)
        if not m:
            continue
        for ln in open(os.path.join(out, fn)):
            r = re.match(r"RESULT numpy_total ([\d.]+)", ln)
            if r:
                if m.group(1) == "openblas":
                    runs[int(m.group(2))] = float(r.group(1))
                else:
                    netlib = float(r.group(1))
    return runs, netlib


def speed_targets(out, cores, k, lines, verdicts):
    """The targets of the speed work, each as a ratio, with what the time
    goes into where one is missed."""
    multi = cores >= 8

    def verdict(label, value, limit, text, applies=True):
        if not applies:
            verdicts.append((label, None, text + " (needs 8 cores; %d here)" % cores))
            return "target does not apply on %d cores" % cores
        ok = value <= limit
        verdicts.append((label, ok, text))
        return "met" if ok else "NOT MET"

    lines.append("SPEED TARGETS (one run; ratios against the references measured in it)")
    path = os.path.join(out, "openblas.txt")
    if os.path.exists(path):
        lines.append("  " + open(path).read().strip())
    runs, netlib = numpy_runs(out)
    job, job1 = whole_run(out, "chain66"), whole_run(out, "chain66_t1")
    if runs:
        best_t = min(runs, key=runs.get)
        lines.append("  numpy pipeline, 200 atoms, on OpenBLAS: " + ", ".join(
            "%d thread%s %.3f s" % (t, "" if t == 1 else "s", runs[t]) for t in sorted(runs)) +
            "; best at %d" % best_t + ("; on the reference LAPACK %.3f s" % netlib if netlib else ""))
        if job:
            r = job[0] / runs[best_t]
            lines.append("  200-atom job (NRITER=5, PED=2), whole process, TARVEK_THREADS=%d: %.3f s"
                         " = %.2f x numpy at %d threads  target <= 0.5: %s" %
                         (cores, job[0], r, best_t,
                          verdict("200 atoms, all cores", r, 0.5, "%.2f x numpy" % r, multi)))
        if job1 and 1 in runs:
            r = job1[0] / runs[1]
            lines.append("  200-atom job, TARVEK_THREADS=1: %.3f s = %.2f x numpy at 1 thread"
                         "  target <= 1.0: %s" %
                         (job1[0], r, verdict("200 atoms, 1 thread", r, 1.0, "%.2f x numpy" % r)))
    t1 = k.get("BM_EIGV_QR_threads/600/1/real_time")
    t8 = k.get("BM_EIGV_QR_threads/600/8/real_time")
    kpath = os.path.join(out, "kernels.json")
    ops = load_counters(kpath, "BM_EIGV_QR_threads/600/1/real_time", "operations")
    rot = load_counters(kpath, "BM_EIGV_QR_threads/600/1/real_time", "rotations")
    peak = load_counters(kpath, "BM_PeakNoFma", "flops")
    if t1 and ops and peak:
        floor = ops / peak
        r = t1 / floor
        lines.append("  EIGV_QR, order 600, one core: %.4g operations (%.0f plane rotations),"
                     " peak without fused multiply-add %.1f GFLOP/s, floor %s, measured %s ="
                     " %.2f x the floor  target <= 1.3: %s" %
                     (ops, rot or 0, peak / 1e9, ms(floor).strip(), ms(t1).strip(), r,
                      verdict("EIGV_QR floor", r, 1.3, "%.2f x floor" % r)))
        rot_ns = load_counters(kpath, "BM_QrSweepsOnly/600", "rotation_ns")
        if rot and rot_ns:
            # What no implementation of these sweeps can go below while it keeps
            # every result bit for bit: a rotation of a row is 4 multiplications
            # to 2 additions, so it runs at the multiplication rate (half the
            # balanced peak); the rest at the peak; and the sweeps' scalar
            # recurrence, measured, one rotation after the other.
            rot_ops = 6.0 * 600 * rot
            t_rot = 8.0 * 600 * rot / peak
            t_rest = (ops - rot_ops) / peak
            t_rec = rot_ns * 1e-9 * rot
            bound = t_rot + t_rest + t_rec
            lines.append("    bound of the algorithm as it stands: rotations at the multiplication"
                         " rate %s + reduction and accumulation at the peak %s + the sweeps'"
                         " recurrence (%.1f ns a rotation, measured) %s = %s = %.2f x the floor;"
                         " measured = %.2f x this bound" %
                         (ms(t_rot).strip(), ms(t_rest).strip(), rot_ns, ms(t_rec).strip(),
                          ms(bound).strip(), bound / floor, t1 / bound))
    if t1 and t8:
        r = t8 / t1
        lines.append("  EIGV_QR, order 600, 8 threads: %s = %.2f x its one-thread time"
                     "  target <= 0.3: %s" %
                     (ms(t8).strip(), r, verdict("EIGV_QR 8 threads", r, 0.3, "%.2f x" % r, multi)))
    sc = whole_run(out, "scalf66")
    if sc:
        lines.append("  200-atom scale-factor job (SCALF=1), whole process, TARVEK_THREADS=%d:"
                     " %.3f s  target <= 0.5 s: %s" %
                     (cores, sc[0], verdict("scale-factor job", sc[0], 0.5, "%.3f s" % sc[0])))
    for name, label in (("water", "TARVEK_THREADS=%d" % cores), ("water_t1", "TARVEK_THREADS=1")):
        w = whole_run(out, name)
        if w:
            lines.append("  water example, whole process, %s: min %.2f ms, mean %.2f ms, peak"
                         " %.1f MB  targets <= 5 ms: %s, <= 8 MB: %s" %
                         (label, 1e3 * w[0], 1e3 * w[1], (w[2] or 0) / 1024.0,
                          verdict("water time " + name[5:], w[1], 0.005,
                                  "%.2f ms mean" % (1e3 * w[1])),
                          verdict("water memory " + name[5:], (w[2] or 0) / 1024.0, 8.0,
                                  "%.1f MB" % ((w[2] or 0) / 1024.0))))
    chains = [13, 26, 39, 53, 66]
    grow = {(n, t): whole_run(out, "grow_%d_t%d" % (n, t)) for n in chains for t in (1, 2, 4, 8)}
    if any(grow.values()):
        lines.append("")
        lines.append("WHOLE JOB OVER ATOM COUNT AND THREADS (NRITER=5, PED=2; best of 3, seconds)")
        lines.append("| threads | " + " | ".join("%d atoms" % (3 * n + 2) for n in chains) + " |")
        lines.append("|" + "---|" * (len(chains) + 1))
        for t in (1, 2, 4, 8):
            cells = ["%.3f" % grow[(n, t)][0] if grow[(n, t)] else "-" for n in chains]
            lines.append("| %d | %s |" % (t, " | ".join(cells)))
    lines.append("")


def main(argv):
    out = argv[0] if argv else "."
    cores = int(argv[1]) if len(argv) > 1 else len(os.sched_getaffinity(0))
    k = load_benchmarks(os.path.join(out, "kernels.json"))
    kn = load_benchmarks(os.path.join(out, "kernels_netlib.json"))
    s = load_benchmarks(os.path.join(out, "stages.json"))
    lines = []
    verdicts = []
    speed_targets(out, cores, k, lines, verdicts)

    def target(label, value, limit, text):
        ok = value <= limit
        verdicts.append((label, ok, text))
        return "met" if ok else "MISSED"

    lines.append("EIGENSOLVER beside LAPACK (random symmetric matrices, same run; OpenBLAS at one"
                 " thread, the reference LAPACK in the second column)")
    for n in (100, 300, 600):
        e, d, dd = k.get("BM_EIGV_QR/%d" % n), k.get("BM_dsyev/%d" % n), k.get("BM_dsyevd/%d" % n)
        if e and d:
            lines.append("  order %3d  EIGV_QR %s  OpenBLAS dsyev %s (ratio %.2f) dsyevd %s (ratio"
                         " %.2f) | reference dsyev %s dsyevd %s" %
                         (n, ms(e), ms(d), e / d, ms(dd) if dd else "-", e / dd if dd else 0,
                          ms(kn["BM_dsyev/%d" % n]) if kn.get("BM_dsyev/%d" % n) else "-",
                          ms(kn["BM_dsyevd/%d" % n]) if kn.get("BM_dsyevd/%d" % n) else "-"))
        th = [k.get("BM_EIGV_QR_threads/%d/%d/real_time" % (n, t)) for t in (1, 2, 4, 8)]
        if all(th):
            lines.append("             EIGV_QR at 1, 2, 4, 8 threads: " +
                         ", ".join(ms(x).strip() for x in th))
    e600, d600 = k.get("BM_EIGV_QR/600"), k.get("BM_dsyev/600")
    if e600 and d600:
        lines.append("  earlier target EIGV_QR <= 0.6 x dsyev at 600 (OpenBLAS): %.2f  %s" %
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
    lines.append("STAGES, 200-atom chain (one thread)")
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
    lines.append("WHOLE JOB, 200 atoms, NRITER=5, PED=2 (program binary, TARVEK_THREADS=1)")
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
                       "updateAndMultiply", "RotationQueue",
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
    path = os.path.join(out, "numpy_openblas_1.txt")
    if os.path.exists(path):
        for ln in open(path):
            m = re.match(r"RESULT numpy_total ([\d.]+) eigh_total ([\d.]+) eigh_count (\d+)", ln)
            if m:
                nt = float(m.group(1))
                lines.append("  numpy pipeline, OpenBLAS at 1 thread: %.3f s (of it %d x dsyevd: %.3f s)" %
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
        state = "n/a" if ok is None else ("met" if ok else "NOT MET")
        lines.append("  %-24s %-8s %s" % (label, state, text))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
