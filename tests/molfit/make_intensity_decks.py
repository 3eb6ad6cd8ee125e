#!/usr/bin/python3
"""Input files of the intensity deck cases and the values their reports must show.

Water in the yz plane with a valence force field (stretch fr, stretch-stretch
frr, bend ftheta, stretch-bend frtheta). The Cartesian force field of "cartfc"
is B^T F B in hartree per bohr squared; the dipole derivatives are those of
internal-coordinate dipole derivatives, d mu / d x = (d mu / d S) B, and the
polarizability derivatives likewise, so that translations and rotations carry
neither. The wavenumbers, IR intensities, Raman activities, depolarisation
ratios, sensitivities and transition moments are computed here from the
mass-weighted Cartesian Hessian with numpy, independently of the program.

    /usr/bin/python3 tests/molfit/make_intensity_decks.py [--write]
"""
import sys
import numpy as np

HARTREE_BOHR2 = 15.5689282276      # mdyn/A per hartree/bohr^2
WAVENUMBER = 1302.7915
IR, TM, RAMAN = 974.86277, 31.22279, 0.0784163

xyz = np.array([[0.0, 0.0, 0.0], [0.0, 0.7572, 0.5865], [0.0, -0.7572, 0.5865]])
masses = {"H2O": [15.9949, 1.00783, 1.00783], "D2O": [15.9949, 2.01410, 2.01410]}
fr, frr, fth, frth = 8.45, -0.10, 0.76, 0.22
scale = {"OH": 0.9, "HOH": 0.95}   # the deck's initial scale factors
groups = [0, 0, 1]                  # parameter (0-based) of each internal coordinate

def bmatrix():
    B = np.zeros((3, 9))
    e1 = xyz[1] - xyz[0]; r1 = np.linalg.norm(e1); e1 /= r1
    e2 = xyz[2] - xyz[0]; r2 = np.linalg.norm(e2); e2 /= r2
    B[0, 3:6] = e1; B[0, 0:3] = -e1
    B[1, 6:9] = e2; B[1, 0:3] = -e2
    c = e1 @ e2; s = np.sqrt(1 - c * c)
    s1 = (c * e1 - e2) / (r1 * s); s2 = (c * e2 - e1) / (r2 * s)
    B[2, 3:6] = s1; B[2, 6:9] = s2; B[2, 0:3] = -(s1 + s2)
    return B

B = bmatrix()
F = np.array([[fr, frr, frth], [frr, fr, frth], [frth, frth, fth]])
Fx = B.T @ F @ B / HARTREE_BOHR2
s = np.array([scale["OH"], scale["OH"], scale["HOH"]])
Fs = F * np.sqrt(np.outer(s, s))   # SCALF = 1: diagonal and off-diagonal scaled

# d mu / d S (columns r1, r2, theta) and d alpha / d S (xx, xy, yy, xz, yz, zz).
dmu = np.array([[0.0, 0.0, 0.0], [0.30, -0.30, 0.0], [-0.12, -0.12, 0.25]])
dalpha_iso = np.zeros((6, 3))
for k in (0, 2, 5):
    dalpha_iso[k] = [1.1, 1.1, -0.4]
D = dmu @ B
P = dalpha_iso @ B

def fmt(v):
    return "%.16E" % v

def derivatives(marker, polar, factor=1.0):
    lines = ["DIPOLE DERIVATIVES (E), D MU X,Y,Z / D X,Y,Z OF O, H1, H2"]
    for c in range(9):
        lines.append(" ".join(fmt(factor * D[k, c]) for k in range(3)))
    lines.append(marker)
    if polar:
        for c in range(9):
            iso = fmt(P[0, c])
            lines.append(",".join([iso, "0.0", iso, "0.0", "0.0", iso]))
        lines.append("END OF DERIVATIVES")
    return lines

def cartfc(*sets):
    lines = []
    for i in range(9):
        lines.append(" ".join(fmt(Fx[i, j]) for j in range(i + 1)))
    for d in sets:
        lines += d
    return "\n".join(lines) + "\n"

def analyse_observed(observed):
    """C-O and the RMS error of observed wavenumbers of modes 7..9 of H2O (WEIGHT = 0)."""
    m = np.repeat(masses["H2O"], 3)
    Mh = np.diag(1 / np.sqrt(m))
    lam = np.linalg.eigvalsh(Mh @ B.T @ Fs @ B @ Mh)
    w = WAVENUMBER * np.sqrt(lam[6:])
    o = np.array(observed)
    print("    C-O", np.round(w - o, 2))
    rms = np.sqrt(((o - w) ** 2 * (o + w) ** 2).sum() / ((o + w) ** 2).sum())
    print("    RMS %.3E" % rms)

def analyse(name, intens_polar):
    m = np.repeat(masses[name], 3)
    Mh = np.diag(1 / np.sqrt(m))
    H = Mh @ B.T @ Fs @ B @ Mh
    lam, L = np.linalg.eigh(H)
    w = np.sign(lam) * WAVENUMBER * np.sqrt(np.abs(lam))
    print(f"--- {name}: wavenumbers", np.round(w[6:], 2))
    T = D @ Mh @ L
    print("    IR intensities", np.round(IR * (T ** 2).sum(axis=0)[6:], 3))
    print("    transition moments x31.22279 (per mode, sign free)")
    for mm in range(6, 9):
        print("      mode", mm + 1, TM * T[:, mm])
    if intens_polar:
        Pm = P @ Mh @ L
        a1, a3, a6 = Pm[0], Pm[0], Pm[0]
        mean = (a1 + a3 + a6) / 3
        g2 = np.zeros(9)
        print("    Raman activities", np.round(RAMAN * (45 * mean ** 2 + 7 * g2)[6:], 3),
              "depolarisation 0")
    # Sensitivities: derivative of eigenvalue i by scale factor p.
    for p, label in ((0, "OH"), (1, "HOH")):
        E = np.zeros((3, 3))
        for i in range(3):
            if groups[i] == p:
                E[i, i] = F[i, i]
        C = Mh @ B.T @ E @ B @ Mh
        d = np.array([L[:, i] @ C @ L[:, i] for i in range(9)])
        jac = d * WAVENUMBER ** 2 / 2 / w
        ped = 100 * s[[0, 2][p]] * d / lam
        print(f"    parameter {p + 1} ({label}): d w / d s", np.round(jac[6:], 3),
              " P.E.D. %", np.round(ped[6:], 3))
    # Normalised eigenvectors in internal coordinates.
    V = B @ Mh @ L[:, 6:]
    V /= np.linalg.norm(V, axis=0)
    print("    internal eigenvectors (columns = modes 7..9)\n", np.round(V, 3))

OBSERVED = [1650.0, 3600.0, 3700.0]

if __name__ == "__main__":
    analyse("H2O", True)
    analyse("D2O", True)
    print("--- two calls: observed", OBSERVED)
    analyse_observed(OBSERVED)
    print("    second call: IR intensities with doubled dipole derivatives are 4 times the first")
    if "--write" in sys.argv:
        base = "tests/decks/"
        polar = "POLARIZABILITY DERIVATIVES (A**2), XX XY YY XZ YZ ZZ"
        open(base + "molfit_intensities_ir_raman/cartfc", "w").write(
            cartfc(derivatives(polar, True)))
        open(base + "molfit_intensities_moments/cartfc", "w").write(
            cartfc(derivatives("NO POLARIZABILITY DERIVATIVES", False)))
        # Two frequency-stage calls read one set of derivatives each.
        open(base + "molfit_intensities_two_calls/cartfc", "w").write(
            cartfc(derivatives(polar, True), derivatives("NO POLARIZABILITY DERIVATIVES", False, 2.0)))
