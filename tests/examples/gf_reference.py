#!/usr/bin/python3
"""Independent reference figures for the example decks.

A small GF-matrix normal coordinate calculation written from the textbook
definitions, sharing no code with the program: internal coordinates are
functions of the Cartesian positions, their B-matrix rows come from central
differences of those functions, the vibrational problem is solved as the
eigenproblem of M^-1/2 B^T F B M^-1/2, and wavenumbers follow from
nu = 1302.7915 sqrt(lambda) (lambda in mdyn/(A amu)).

Run it to print the key figures that tests/examples/test_examples.cpp checks:
    /usr/bin/python3 tests/examples/gf_reference.py [example]
"""
import sys
import numpy as np

WN = 1302.7915                 # cm-1 per sqrt(mdyn/(A amu))
HARTREE_BOHR2 = 15.5689282276  # mdyn/A per hartree/bohr^2
IR_FACTOR = 974.86277          # km/mol per (e^2/amu)

# ---------------------------------------------------------------- coordinates

def stretch(a, b):
    return lambda X: np.linalg.norm(X[b] - X[a])

def bend(a, b, c):
    def f(X):
        u, v = X[a] - X[b], X[c] - X[b]
        return np.arccos(np.dot(u, v) / np.linalg.norm(u) / np.linalg.norm(v))
    return f

def wag(a, b, c, d):
    """Angle between the bond b-a and the plane of b, c, d (b central)."""
    def f(X):
        e1 = (X[a] - X[b]) / np.linalg.norm(X[a] - X[b])
        e3 = (X[c] - X[b]) / np.linalg.norm(X[c] - X[b])
        e4 = (X[d] - X[b]) / np.linalg.norm(X[d] - X[b])
        n = np.cross(e3, e4)
        return np.arcsin(np.dot(e1, n) / np.linalg.norm(n))
    return f

def torsion(a, b, c, d):
    def f(X):
        d1, d2, d3 = X[b] - X[a], X[c] - X[b], X[d] - X[c]
        return np.arctan2(np.linalg.norm(d2) * np.dot(d1, np.cross(d2, d3)),
                          np.dot(np.cross(d1, d2), np.cross(d2, d3)))
    return f

def linear_bend(a, b, c, n):
    """Bending of the line a-b-c towards the fixed unit vector n (normal to
    the line): the sum of the elevations of the bonds b-a and b-c along n,
    i.e. 180 degrees minus the angle a-b-c, measured in the plane of the line
    and n."""
    n = np.asarray(n, float)
    def f(X):
        u, v = X[a] - X[b], X[c] - X[b]
        return np.dot(u, n) / np.linalg.norm(u) + np.dot(v, n) / np.linalg.norm(v)
    return f

def combo(*pairs):
    """Linear combination sum c_k q_k of coordinate functions (coefficient, q)."""
    return lambda X: sum(c * q(X) for c, q in pairs)

def bmatrix(coords, X, h=1e-6):
    """B(i, 3(a-1)+x) = d q_i / d X_ax by central differences."""
    n = X.shape[0]
    B = np.zeros((len(coords), 3 * n))
    for j in range(3 * n):
        Xp, Xm = X.copy(), X.copy()
        Xp.flat[j] += h
        Xm.flat[j] -= h
        for i, q in enumerate(coords):
            dq = q(Xp) - q(Xm)
            if abs(dq) > np.pi:          # torsion passing +-180 degrees
                dq -= np.sign(dq) * 2 * np.pi
            B[i, j] = dq / (2 * h)
    return B

# ------------------------------------------------------------------ solution

def normal_modes(B, F, masses):
    """Eigenvalues (ascending) and mass-weighted Cartesian eigenvectors."""
    m3 = np.repeat(masses, 3)
    W = 1.0 / np.sqrt(m3)
    H = (B.T @ F @ B) * np.outer(W, W)
    lam, V = np.linalg.eigh(H)
    return lam, V

def wavenumbers(lam):
    return np.sign(lam) * WN * np.sqrt(np.abs(lam))

def vibrations(B, F, masses, nvib):
    lam, V = normal_modes(B, F, masses)
    return lam[-nvib:], V[:, -nvib:]

def ped(B, F, masses, nvib, S=None):
    """P.E.D. fractions L_s^2 F_ss / lambda over the (symmetry) coordinates S."""
    lam, V = vibrations(B, F, masses, nvib)
    L = B @ (V / np.sqrt(np.repeat(masses, 3))[:, None])
    if S is not None:
        S = np.array(S, float)
        S = S / np.linalg.norm(S, axis=1)[:, None]
        L = S @ L
        F = S @ F @ S.T
    return (L ** 2) * np.diag(F)[:, None] / lam[None, :]

def fit(model, params, targets, iterations=100):
    """Least squares of eigenvalues: minimise sum (t - lambda)^2 over params."""
    p = np.array(params, float)
    for _ in range(iterations):
        r = targets - model(p)
        J = np.empty((len(targets), len(p)))
        for k in range(len(p)):
            dp = np.zeros_like(p)
            dp[k] = 1e-6 * max(1.0, abs(p[k]))
            J[:, k] = (model(p + dp) - model(p - dp)) / (2 * dp[k])
        step = np.linalg.lstsq(J, r, rcond=None)[0]
        p = p + step
        if np.max(np.abs(step)) < 1e-12:
            break
    r = targets - model(p)
    return p, r, J

def errors(r, J):
    """Standard errors sigma sqrt(diag (J^T J)^-1), sigma^2 = chi^2 / (nobs - npar)."""
    sigma = np.sqrt(np.sum(r ** 2) / (len(r) - J.shape[1]))
    return sigma * np.sqrt(np.diag(np.linalg.inv(J.T @ J)))

def show(label, values, fmt="%10.4f"):
    print("%-28s" % label, " ".join(fmt % v for v in values))

# ------------------------------------------------------------------- water

def water():
    X = np.array([[0.0, 0.0, 0.0], [0.0, 0.75720, 0.58650], [0.0, -0.75720, 0.58650]])
    coords = [stretch(0, 1), stretch(0, 2), bend(1, 0, 2)]
    B = bmatrix(coords, X)
    mH2O = np.array([15.99491, 1.00783, 1.00783])
    mD2O = np.array([15.99491, 2.01410, 2.01410])
    obs = np.array([1595, 3657, 3756, 1178, 2671, 2788], float)

    def F(p):
        fr, frr, fa = p
        return np.array([[fr, frr, 0], [frr, fr, 0], [0, 0, fa]])

    def model(p):
        return np.concatenate([vibrations(B, F(p), m, 3)[0] for m in (mH2O, mD2O)])

    # The first line of the iteration table: chi-square, gradient g = J^T w r
    # and the Marquardt damping sum(g^2 / N_aa) / chi^2 at the starting values.
    t = (obs / WN) ** 2
    p0 = np.array([8.0, -0.1, 0.7])
    r0 = t - model(p0)
    J0 = np.empty((len(t), 3))
    for k in range(3):
        dp = np.zeros(3)
        dp[k] = 1e-6
        J0[:, k] = (model(p0 + dp) - model(p0 - dp)) / 2e-6
    g0, N0 = J0.T @ r0, J0.T @ J0
    chi0 = np.sum(r0 ** 2)
    show("water start chi-square lambda", [chi0, np.sum(g0 ** 2 / np.diag(N0)) / chi0], "%10.6f")
    show("water start gradient", g0, "%10.5f")
    p, r, J = fit(model, [8.0, -0.1, 0.7], t)
    Nf = J.T @ J
    show("water DET (scaled normal matrix)",
         [np.linalg.det(Nf / np.sqrt(np.outer(np.diag(Nf), np.diag(Nf))))], "%10.5f")
    show("water fitted fr frr fa", p, "%10.5f")
    show("water standard errors", errors(r, J), "%10.5f")
    C = np.linalg.inv(J.T @ J)
    d = np.sqrt(np.diag(C))
    show("water correlations 21 31 32", [C[1, 0] / d[1] / d[0], C[2, 0] / d[2] / d[0],
                                         C[2, 1] / d[2] / d[1]], "%10.4f")
    show("water H2O calc", wavenumbers(vibrations(B, F(p), mH2O, 3)[0]), "%10.3f")
    show("water D2O calc", wavenumbers(vibrations(B, F(p), mD2O, 3)[0]), "%10.3f")
    res = np.concatenate([wavenumbers(vibrations(B, F(p), m, 3)[0]) for m in (mH2O, mD2O)]) - obs
    print("water chi-square %.6e" % np.sum(r ** 2))
    S = [[1, 1, 0], [1, -1, 0], [0, 0, 1]]
    for name, m in (("H2O", mH2O), ("D2O", mD2O)):
        P = ped(B, F(p), m, 3, S)
        for k in range(3):
            show("water %s PED mode %d" % (name, k + 1), P[:, k], "%8.4f")
    Fs = np.array(S, float) / np.linalg.norm(S, axis=1)[:, None]
    show("water F sym diag", np.diag(Fs @ F(p) @ Fs.T), "%8.4f")

# ------------------------------------------------------------ formaldehyde

def formaldehyde_geometry():
    """C at the origin, O on +z, the hydrogens in the xz plane at HCO = 121.82 deg."""
    rco, rch, hco = 1.2033, 1.1005, np.radians(121.82)
    h = [rch * np.sin(hco), 0.0, rch * np.cos(hco)]
    return np.array([[0, 0, 0], [0, 0, rco], h, [-h[0], 0, h[2]]], float)

def formaldehyde(p=None, quiet=False):
    X = formaldehyde_geometry()
    C, O, H1, H2 = range(4)
    coords = [stretch(C, O), stretch(C, H1), stretch(C, H2),
              bend(H1, C, O), bend(H2, C, O), wag(O, C, H1, H2)]
    B = bmatrix(coords, X)
    m = np.array([12.0, 15.99491, 1.00783, 1.00783])
    fco, fch, fchch, fhco, fhcohco, fcohco, fw = p if p is not None else \
        (12.80, 4.30, 0.15, 1.17, 0.37, 0.35, 0.39)
    F = np.diag([fco, fch, fch, fhco, fhco, fw])
    F[1, 2] = F[2, 1] = fchch
    F[3, 4] = F[4, 3] = fhcohco
    F[0, 3] = F[3, 0] = F[0, 4] = F[4, 0] = fcohco
    lam, _ = vibrations(B, F, m, 6)
    if quiet:
        return lam
    print("formaldehyde H1 position      ", " ".join("%.8f" % v for v in X[2]))
    show("formaldehyde calc", wavenumbers(lam), "%10.3f")
    P = ped(B, F, m, 6)
    for k in range(6):
        show("formaldehyde PED mode %d" % (k + 1), P[:, k], "%8.4f")

# ---------------------------------------------------------------- ethylene

def ethylene_model():
    X = np.array([[-0.66950, 0, 0], [0.66950, 0, 0],
                  [-1.23208, 0.92892, 0], [-1.23208, -0.92892, 0],
                  [1.23208, 0.92892, 0], [1.23208, -0.92892, 0]])
    C1, C2, H1, H2, H3, H4 = range(6)
    t1, t2 = torsion(H1, C1, C2, H3), torsion(H2, C1, C2, H4)
    coords = [stretch(C1, C2),
              stretch(C1, H1), stretch(C1, H2), stretch(C2, H3), stretch(C2, H4),
              bend(H1, C1, C2), bend(H2, C1, C2), bend(H3, C2, C1), bend(H4, C2, C1),
              wag(C2, C1, H1, H2), wag(C1, C2, H3, H4),
              combo((0.5, t1), (0.5, t2))]
    m = np.array([12.0, 12.0, 1.00783, 1.00783, 1.00783, 1.00783])
    return bmatrix(coords, X), m

def ethylene_F(p):
    """Diagonal constants and the interactions that each type selects, by hand:
    11 CH/CH sharing a carbon: (2,3) (4,5); 22 CC with every HCC (it is a side
    of all four); 34 HCC/HCC at one carbon sharing the end atom C: (6,7) (8,9);
    35 trans chain H-C=C-H (1 + cos = 0): (6,9) (7,8); 36 cis chain
    (1 + cos = 1.46, within 0.25 of 1.5): (6,8) (7,9); 50 the two wags."""
    fcc, fch, fhcc, fw, ft, f11, f22, f34, f35, f36, f50 = p
    F = np.diag([fcc] + [fch] * 4 + [fhcc] * 4 + [fw] * 2 + [ft])
    def put(i, j, v):
        F[i - 1, j - 1] = F[j - 1, i - 1] = v
    for i, j in ((2, 3), (4, 5)): put(i, j, f11)
    for j in (6, 7, 8, 9): put(1, j, f22)
    for i, j in ((6, 7), (8, 9)): put(i, j, f34)
    for i, j in ((6, 9), (7, 8)): put(i, j, f35)
    for i, j in ((6, 8), (7, 9)): put(i, j, f36)
    put(10, 11, f50)
    return F

ETHYLENE_FF = (10.74, 5.08, 0.90, 0.27, 0.46, 0.03, 0.48, -0.06, 0.17, 0.25, -0.02)

def ethylene():
    B, m = ethylene_model()
    F = ethylene_F(ETHYLENE_FF)
    lam, _ = vibrations(B, F, m, 12)
    show("ethylene calc 1-6", wavenumbers(lam)[:6], "%10.3f")
    show("ethylene calc 7-12", wavenumbers(lam)[6:], "%10.3f")
    P = ped(B, F, m, 12)
    for k in range(12):
        show("ethylene PED mode %d" % (k + 1), P[:, k], "%6.3f")

# ----------------------------------------------------- scale factors, cartfc

SCALE_FF = (8.454, -0.101, 0.761)    # f(r), f(rr), f(alpha) of H2O, harmonic
SCALE_CHARGES = (-0.66, 0.33, 0.33)  # atomic charges, e: dipole derivatives

def scalefactors_model():
    X = np.array([[0.0, 0.0, 0.0], [0.0, 0.75720, 0.58650], [0.0, -0.75720, 0.58650]])
    B = bmatrix([stretch(0, 1), stretch(0, 2), bend(1, 0, 2)], X)
    fr, frr, fa = SCALE_FF
    F = np.array([[fr, frr, 0], [frr, fr, 0], [0, 0, fa]])
    return B, F, np.array([15.99491, 1.00783, 1.00783])

def write_cartfc(path):
    """Cartesian force field B^T F B in hartree/bohr^2 (lower triangle, row by
    row), then the dipole derivatives d mu_k / d x_c = q(atom of c) delta_kx."""
    B, F, _ = scalefactors_model()
    Fx = B.T @ F @ B / HARTREE_BOHR2
    with open(path, "w") as out:
        for i in range(9):
            out.write(" ".join("%22.15E" % Fx[i, j] for j in range(i + 1)) + "\n")
        out.write("DIPOLE DERIVATIVES (E), ONE LINE PER CARTESIAN COORDINATE\n")
        for c in range(9):
            d = [0.0, 0.0, 0.0]
            d[c % 3] = SCALE_CHARGES[c // 3]
            out.write(" ".join("%10.5f" % v for v in d) + "\n")
        out.write("NO POLARIZABILITY DERIVATIVES\n")

def scalefactors():
    B, F, m = scalefactors_model()
    lam, V = vibrations(B, F, m, 3)
    show("scale 1.0 calc", wavenumbers(lam), "%10.3f")
    dmu = np.zeros((3, 9))
    for c in range(9):
        dmu[c % 3, c] = SCALE_CHARGES[c // 3]
    T = dmu @ (V / np.sqrt(np.repeat(m, 3))[:, None])
    show("scale 1.0 IR km/mol", IR_FACTOR * np.sum(T ** 2, axis=0), "%10.3f")
    # Refinement of the scale factors of R and A with the off-diagonal part
    # fixed at its initial scaling (all factors 1.0 at the start).
    def model(s):
        Fs = F.copy()
        Fs[0, 0] *= s[0]; Fs[1, 1] *= s[0]; Fs[2, 2] *= s[1]
        return vibrations(B, Fs, m, 3)[0]
    obs = np.array([1595, 3657, 3756], float)
    s, r, J = fit(model, [1.0, 1.0], (obs / WN) ** 2)
    show("scale fitted s(R) s(A)", s, "%10.5f")
    show("scale fitted calc", wavenumbers(model(s)), "%10.3f")
    show("scale standard errors", errors(r, J), "%10.5f")

# ------------------------------------------------------ potential functions

def potential():
    """Water with potential functions: the Hessian of the total energy by
    central second differences (no B-matrix at all)."""
    X0 = np.array([[0.0, 0.0, 0.0], [0.0, 0.75720, 0.58650], [0.0, -0.75720, 0.58650]])
    q = np.array([-0.66, 0.33, 0.33])
    m = np.array([15.99491, 1.00783, 1.00783])
    def energy(X):
        r1, r2 = stretch(0, 1)(X), stretch(0, 2)(X)
        rhh, theta = stretch(1, 2)(X), bend(1, 0, 2)(X)
        return (8.0 * 0.5 * ((r1 - 0.957776) ** 2 + (r2 - 0.957776) ** 2)
                + 0.70 * 0.5 * (theta - 1.823525) ** 2
                + 0.20 * 0.5 * (rhh - 0.966642) ** 2
                + 1.0 * 2.30713 * q[1] * q[2] / rhh)
    h = 1e-4
    H = np.zeros((9, 9))
    for i in range(9):
        for j in range(9):
            def e(si, sj):
                X = X0.copy()
                X.flat[i] += si * h
                X.flat[j] += sj * h
                return energy(X)
            H[i, j] = (e(1, 1) - e(1, -1) - e(-1, 1) + e(-1, -1)) / (4 * h * h)
    W = 1 / np.sqrt(np.repeat(m, 3))
    lam = np.linalg.eigvalsh(0.5 * (H + H.T) * np.outer(W, W))
    show("potential calc (all 9)", wavenumbers(lam), "%10.3f")

# ----------------------------------------------- two halves, two blocks

def halves():
    """The whole cis-planar HOOH (12 Cartesian coordinates) solved at once;
    each vibration is then sorted by its character under the mirror x -> -x
    that exchanges the halves (H1, O1) and (O2, H2)."""
    X = np.array([[-0.90247, 0.93557, 0.0], [-0.73750, 0.0, 0.0],
                  [0.73750, 0.0, 0.0], [0.90247, 0.93557, 0.0]])
    H1, O1, O2, H2 = range(4)
    coords = [stretch(O1, O2), stretch(O1, H1), stretch(O2, H2),
              bend(H1, O1, O2), bend(H2, O2, O1), torsion(H1, O1, O2, H2)]
    B = bmatrix(coords, X)
    F = np.diag([4.60, 7.80, 7.80, 0.85, 0.85, 0.06])
    m = np.array([1.00783, 15.99491, 15.99491, 1.00783])
    lam, V = vibrations(B, F, m, 6)
    # mirror: atom 1 <-> 4, 2 <-> 3, x component reversed
    P = np.zeros((12, 12))
    for a, b in ((0, 3), (1, 2), (2, 1), (3, 0)):
        for k, sgn in ((0, -1), (1, 1), (2, 1)):
            P[3 * b + k, 3 * a + k] = sgn
    char = np.array([V[:, k] @ P @ V[:, k] for k in range(6)])
    show("halves mirror character", char, "%10.3f")
    show("halves symmetric block", wavenumbers(lam[char > 0]), "%10.3f")
    show("halves antisymmetric block", wavenumbers(lam[char < 0]), "%10.3f")

# ---------------------------------------------------- a linear molecule, CO2

def co2():
    """O=C=O along x, solved on its three real atoms only (no dummy atoms):
    two C=O stretches and two linear bends, towards z and towards y (the
    directions e_bd x e_ba that the dummy atoms D1 on +y and D2 on +z give)."""
    X = np.array([[0.0, 0.0, 0.0], [-1.16, 0.0, 0.0], [1.16, 0.0, 0.0]])
    C, O1, O2 = range(3)
    coords = [stretch(C, O1), stretch(C, O2),
              linear_bend(O1, C, O2, [0, 0, 1]), linear_bend(O1, C, O2, [0, 1, 0])]
    B = bmatrix(coords, X)
    m = np.array([12.0, 15.99491, 15.99491])
    F = np.diag([16.0, 16.0, 0.78, 0.78])
    F[0, 1] = F[1, 0] = 1.3
    lam, _ = vibrations(B, F, m, 4)
    show("co2 calc", wavenumbers(lam), "%10.3f")
    P = ped(B, F, m, 4)
    for k in range(4):
        show("co2 PED mode %d" % (k + 1), P[:, k], "%8.4f")
    show("co2 PED row sums", P.sum(axis=0), "%8.4f")

# --------------------------------- mixed coefficients, CH3Cl in C3v coordinates

def methylchloride():
    """CH3Cl with nine symmetry-adapted internal coordinates, each a linear
    combination of stretches or bends with the coefficients of the deck
    (rounded to five decimals as written there); the redundant combination of
    the six angles is left out."""
    X = np.array([[0.0, 0.0, 0.0], [0.0, 0.0, 1.776],
                  [1.02893, 0.0, -0.34428], [-0.51447, 0.89108, -0.34428],
                  [-0.51447, -0.89108, -0.34428]])
    C, CL, H1, H2, H3 = range(5)
    r1, r2, r3 = stretch(C, H1), stretch(C, H2), stretch(C, H3)
    a1, a2, a3 = bend(H2, C, H3), bend(H1, C, H3), bend(H1, C, H2)
    b1, b2, b3 = bend(H1, C, CL), bend(H2, C, CL), bend(H3, C, CL)
    s3, s6, s2 = 0.57735, 0.40825, 0.70711
    e1, e2 = 0.81650, -0.40825
    coords = [stretch(C, CL),
              combo((s3, r1), (s3, r2), (s3, r3)),
              combo((e1, r1), (e2, r2), (e2, r3)),
              combo((s2, r2), (-s2, r3)),
              combo((s6, a1), (s6, a2), (s6, a3), (-s6, b1), (-s6, b2), (-s6, b3)),
              combo((e1, a1), (e2, a2), (e2, a3)),
              combo((s2, a2), (-s2, a3)),
              combo((e1, b1), (e2, b2), (e2, b3)),
              combo((s2, b2), (-s2, b3))]
    B = bmatrix(coords, X)
    m = np.array([12.0, 34.96885, 1.00783, 1.00783, 1.00783])
    F = np.diag([3.50, 5.00, 4.90, 4.90, 0.50, 0.53, 0.53, 0.70, 0.70])
    lam, _ = vibrations(B, F, m, 9)
    show("methylchloride calc", wavenumbers(lam), "%10.3f")
    P = ped(B, F, m, 9)
    for k in range(9):
        show("methylchloride PED mode %d" % (k + 1), P[:, k], "%7.4f")

EXAMPLES = {"water": water, "formaldehyde": formaldehyde, "ethylene": ethylene,
            "scalefactors": scalefactors, "potential": potential, "halves": halves,
            "co2": co2, "methylchloride": methylchloride}

if __name__ == "__main__":
    np.set_printoptions(precision=6, suppress=True, linewidth=140)
    if sys.argv[1:2] == ["write-cartfc"]:   # makes examples/scalefactors/cartfc
        write_cartfc(sys.argv[2])
        sys.exit(0)
    for name in (sys.argv[1:] or EXAMPLES):
        EXAMPLES[name]()
