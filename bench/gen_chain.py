#!/usr/bin/env python3
"""Large test decks: the saturated hydrocarbon chain CnH2n+2.

Writes a deck for the all-trans, staggered chain of n carbon atoms (3n+2 atoms,
up to n = 66, i.e. 200 atoms) with standard bond lengths and tetrahedral angles:

  * a complete, non-redundant set of 3N-6 = 9n internal coordinates: every C-C
    and C-H stretch, five bends per carbon (of the six angles at a tetrahedral
    centre one is redundant and left out), and one combined torsion per C-C bond
    (the sum of the nine torsions about it, joined by "+");
  * a valence force field of six diagonal constants (CC, CH stretches, HCH,
    HCC, CCC bends, torsion) and interaction constants selected by interaction
    type (11 stretch-stretch sharing an atom, 22 stretch and the bend it is a
    side of, 34 bends at one centre sharing one end atom);
  * observed wavenumbers for a handful of modes at band edges of the spectrum;
  * the options NRCALC=1, NMOLE=1, PRINT=-1, NRITER=5 (variant "valence"),
    the same with PED=2 (variant "ped"), or a scale-factor job SCALF=1 with a
    "cartfc" made from the same force field (variant "scalf").

The Cartesian force field of the scale-factor variant is B^T F B, F the
internal force field above (mdyn/A, mdyn A/rad^2), converted to hartree per
bohr squared by dividing by 15.5689282276 (the factor the program multiplies
"cartfc" values with).  Since the coordinates are complete and non-redundant,
the transformation back into internal coordinates gives F again.

Standard library only.  Usage:

  gen_chain.py --carbons 66 --variant ped --out DIR
  gen_chain.py --atoms 120 --variant valence --out DIR   (nearest chain)
  gen_chain.py --carbons 66 --summary                    (counts only)
  gen_chain.py --carbons 66 --variant ped --out DIR --stage-decks
      (also one deck per stage, run in that order on the same work files)
"""

import argparse
import math
import os
import sys

R_CC = 1.54  # A
R_CH = 1.09  # A
MASS_C = 12.0
MASS_H = 1.00783
HARTREE_BOHR2_TO_MDYN_A = 15.5689282276

# Diagonal force constants of the valence force field: (group, value, range).
# The four with a range are refined; the bend CCC and the torsion, which the
# observed band edges below do not determine, stay fixed.
DIAGONAL = [
    ("CC", 4.40, 0.05),
    ("CH", 4.70, 0.05),
    ("HCH", 0.54, 0.02),
    ("HCC", 0.65, 0.02),
    ("CCC", 1.09, 0.0),
    ("TOR", 0.024, 0.0),
]

# Interaction constants selected by interaction type: (group1, type, group2,
# value).  Kept fixed in the refinement (variation range 0).
INTERACTIONS = [
    ("CC", 11, "CC", 0.10),
    ("CH", 11, "CH", 0.04),
    ("CC", 11, "CH", 0.08),
    ("CC", 22, "CCC", 0.30),
    ("CC", 22, "HCC", 0.25),
    ("CH", 22, "HCC", 0.12),
    ("CH", 22, "HCH", 0.08),
    ("HCC", 34, "HCC", -0.02),
    ("HCH", 34, "HCC", 0.01),
    ("CCC", 34, "HCC", -0.03),
]

# Scale factors of the scale-factor variant: one per coordinate group.
SCALE_FACTORS = [("CC", 1.00, 0.01), ("CH", 0.95, 0.01), ("HCH", 1.00, 0.01),
                 ("HCC", 1.00, 0.01), ("CCC", 1.00, 0.01), ("TOR", 1.00, 0.01)]


# ----------------------------------------------------------------------------
# small vector helpers

def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def scale(s, a):
    return (s * a[0], s * a[1], s * a[2])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    return math.sqrt(dot(a, a))


def unit(a):
    return scale(1.0 / norm(a), a)


# ----------------------------------------------------------------------------
# the molecule

class Chain:
    """Atoms (names, masses, coordinates), bonds and internal coordinates."""

    def __init__(self, n):
        if n < 2:
            raise ValueError("the chain needs at least two carbon atoms")
        self.n = n
        self.names = []
        self.masses = []
        self.xyz = []
        self.neighbours = {}  # carbon atom index -> list of neighbour indices
        self.carbon = []  # atom index of carbon k (0-based k)
        self._build_geometry()
        self._build_coordinates()

    # Zigzag backbone in the xy plane: with the tetrahedral angle the carbons
    # advance r*sqrt(2/3) along x and alternate r/sqrt(3) in y.  The hydrogen
    # atoms of carbon k complete its tetrahedron: with unit vectors u1, u2 to
    # two neighbours, the other two are -(u1+u2)/2 +- n*sqrt(2/3), n the unit
    # normal of the plane (exact tetrahedral directions).  A terminal carbon
    # takes a virtual neighbour continuing the zigzag; the hydrogen on that
    # side points along it, anti to the C-C bond beyond (staggered, all trans).
    def _backbone(self, k):
        a = R_CC * math.sqrt(2.0 / 3.0)
        b = R_CC / math.sqrt(3.0)
        return (k * a, b if k % 2 else 0.0, 0.0)

    def _add_atom(self, name, mass, pos):
        self.names.append(name)
        self.masses.append(mass)
        self.xyz.append(pos)
        return len(self.names) - 1

    def _build_geometry(self):
        n = self.n
        hcount = 0
        hydrogens = []
        for k in range(n):
            ck = self._backbone(k)
            self.carbon.append(self._add_atom("C%d" % (k + 1), MASS_C, ck))
            u1 = unit(sub(self._backbone(k - 1), ck))
            u2 = unit(sub(self._backbone(k + 1), ck))
            bis = scale(-0.5, add(u1, u2))
            nrm = unit(cross(u1, u2))
            dirs = [add(bis, scale(math.sqrt(2.0 / 3.0), nrm)),
                    sub(bis, scale(math.sqrt(2.0 / 3.0), nrm))]
            if k == 0:
                dirs.append(u1)
            if k == n - 1:
                dirs.append(u2)
            hs = []
            for d in dirs:
                hcount += 1
                hs.append(self._add_atom("H%d" % hcount, MASS_H, add(ck, scale(R_CH, d))))
            hydrogens.append(hs)
        self.hydrogens = hydrogens
        for k in range(n):
            nb = []
            if k > 0:
                nb.append(self.carbon[k - 1])
            if k < n - 1:
                nb.append(self.carbon[k + 1])
            nb.extend(hydrogens[k])
            self.neighbours[self.carbon[k]] = nb

    # Coordinates as lists of atom tuples per group, in deck order.
    def _build_coordinates(self):
        n = self.n
        c = self.carbon
        self.groups = {"CC": [], "CH": [], "HCH": [], "HCC": [], "CCC": [], "TOR": []}
        for k in range(n - 1):
            self.groups["CC"].append((c[k], c[k + 1]))
        for k in range(n):
            for h in self.hydrogens[k]:
                self.groups["CH"].append((c[k], h))
        for k in range(n):
            hs = self.hydrogens[k]
            cs = [c[j] for j in (k - 1, k + 1) if 0 <= j < n]
            for i in range(len(hs)):
                for j in range(i + 1, len(hs)):
                    self.groups["HCH"].append((hs[i], c[k], hs[j]))
            hcc = [(h, c[k], cx) for cx in cs for h in hs]
            if len(cs) == 2:
                self.groups["CCC"].append((cs[0], c[k], cs[1]))
            # Of the six angles at a tetrahedral centre one is redundant: leave
            # out the last H-C-C angle of every carbon.
            self.groups["HCC"].extend(hcc[:-1])
        for k in range(n - 1):
            left = [a for a in self.neighbours[c[k]] if a != c[k + 1]]
            right = [a for a in self.neighbours[c[k + 1]] if a != c[k]]
            self.groups["TOR"].append([(a, c[k], c[k + 1], d) for a in left for d in right])
        self.order = ["CC", "CH", "HCH", "HCC", "CCC", "TOR"]
        # internal coordinate numbers in deck order
        self.coords = []  # (group, atoms or list of torsions)
        for g in self.order:
            for item in self.groups[g]:
                self.coords.append((g, item))

    def natoms(self):
        return len(self.names)


# ----------------------------------------------------------------------------
# Wilson B-matrix rows (sparse: dict atom -> 3-vector)

def stretch_row(xyz, i, j):
    e = unit(sub(xyz[j], xyz[i]))
    return {i: scale(-1.0, e), j: e}


def bend_row(xyz, i, j, k):
    d1 = sub(xyz[i], xyz[j])
    d2 = sub(xyz[k], xyz[j])
    r1, r2 = norm(d1), norm(d2)
    e1, e2 = scale(1.0 / r1, d1), scale(1.0 / r2, d2)
    cs = dot(e1, e2)
    sn = math.sqrt(1.0 - cs * cs)
    bi = scale(1.0 / (r1 * sn), sub(scale(cs, e1), e2))
    bk = scale(1.0 / (r2 * sn), sub(scale(cs, e2), e1))
    return {i: bi, k: bk, j: scale(-1.0, add(bi, bk))}


def torsion_row(xyz, i, j, k, l):
    # Its sign convention does not matter here: the nine torsions of a C-C
    # bond are all written X-Ci-Cj-Y in one order, and the combined torsion
    # enters the force field through its diagonal constant only.
    f = sub(xyz[i], xyz[j])
    g = sub(xyz[j], xyz[k])
    h = sub(xyz[l], xyz[k])
    a = cross(f, g)
    b = cross(h, g)
    aa, bb, gn = dot(a, a), dot(b, b), norm(g)
    fg, hg = dot(f, g), dot(h, g)
    di = scale(-gn / aa, a)
    dl = scale(gn / bb, b)
    dj = add(scale(gn / aa + fg / (aa * gn), a), scale(-hg / (bb * gn), b))
    dk = add(scale(-gn / bb + hg / (bb * gn), b), scale(-fg / (aa * gn), a))
    return {i: di, j: dj, k: dk, l: dl}


def accumulate(row, part):
    for atom, v in part.items():
        row[atom] = add(row.get(atom, (0.0, 0.0, 0.0)), v)


def b_rows(chain):
    rows = []
    for g, item in chain.coords:
        if g in ("CC", "CH"):
            rows.append(stretch_row(chain.xyz, *item))
        elif g == "TOR":
            row = {}
            for t in item:
                accumulate(row, torsion_row(chain.xyz, *t))
            rows.append(row)
        else:
            rows.append(bend_row(chain.xyz, *item))
    return rows


# ----------------------------------------------------------------------------
# the internal force field, with the pair selection of the interaction types

def selected(itype, c1, c2):
    if itype == 11:  # two stretches sharing an atom
        return len(set(c1) & set(c2)) >= 1
    if itype == 22:  # a stretch that is one side of the bend
        s, b = (c1, c2) if len(c1) == 2 else (c2, c1)
        return set(s) in ({b[0], b[1]}, {b[2], b[1]})
    if itype == 34:  # same centre, one end in common, the other ends differ
        if c1[1] != c2[1]:
            return False
        e1, e2 = {c1[0], c1[2]}, {c2[0], c2[2]}
        return len(e1 & e2) == 1
    raise ValueError("interaction type %d not modelled" % itype)


def internal_force_field(chain):
    """Returns {(i, j): value} over internal coordinate numbers (0-based), i >= j."""
    index = {}
    for num, (g, item) in enumerate(chain.coords):
        index.setdefault(g, []).append(num)
    f = {}
    for g, value, _ in DIAGONAL:
        for num in index[g]:
            f[(num, num)] = f.get((num, num), 0.0) + value
    for g1, itype, g2, value in INTERACTIONS:
        rows1, rows2 = index[g1], index[g2]
        for a in rows1:
            for b in rows2:
                if g1 == g2 and b >= a:
                    break
                if selected(itype, chain.coords[a][1], chain.coords[b][1]):
                    key = (max(a, b), min(a, b))
                    f[key] = f.get(key, 0.0) + value
    return f


def cartesian_force_field(chain):
    """B^T F B in mdyn/A as a dict {(col_i, col_j): value}, col_i >= col_j, 0-based."""
    rows = b_rows(chain)
    fint = internal_force_field(chain)
    fx = {}
    for (a, b), value in fint.items():
        pairs = [(a, b)] if a == b else [(a, b), (b, a)]
        for p, q in pairs:
            for atp, vp in rows[p].items():
                for atq, vq in rows[q].items():
                    for x in range(3):
                        ci = 3 * atp + x
                        for y in range(3):
                            cj = 3 * atq + y
                            if ci >= cj:
                                fx[(ci, cj)] = fx.get((ci, cj), 0.0) + value * vp[x] * vq[y]
    return fx


# ----------------------------------------------------------------------------
# deck writing

def wrap_items(items, first_prefix, cont_prefix, sep, last_sep, width=72):
    """Lines of `items` joined by `sep`; every line but the last ends with `sep`."""
    lines = []
    cur = first_prefix
    for idx, it in enumerate(items):
        tail = last_sep if idx == len(items) - 1 else sep
        piece = it + tail
        if len(cur) + len(piece) > width and cur.strip() != first_prefix.strip():
            lines.append(cur.rstrip())
            cur = cont_prefix
        cur += piece
    lines.append(cur.rstrip())
    return lines


def coordinate_lines(chain):
    nm = chain.names
    out = []
    last_group = chain.order[-1]
    for g in chain.order:
        final = ";" if g == last_group else ","
        if g == "TOR":
            for t_idx, tors in enumerate(chain.groups[g]):
                texts = ["%s-%s-%s-%s" % tuple(nm[a] for a in t) for t in tors]
                end = final if t_idx == len(chain.groups[g]) - 1 else ","
                # one combined torsion, its terms joined by "+" (a line ending
                # in "+" continues the same internal coordinate)
                prefix = "TOR/ " if t_idx == 0 else "     "
                out.extend(wrap_items(texts, prefix, "     ", " + ", end))
        else:
            texts = ["-".join(nm[a] for a in item) for item in chain.groups[g]]
            prefix = "%s: " % g
            out.extend(wrap_items(texts, prefix.ljust(5), "     ", ", ", final))
    return out


def force_field_lines(variant):
    lines = []
    if variant == "scalf":
        for i, (g, v, r) in enumerate(SCALE_FACTORS):
            end = " ;" if i == len(SCALE_FACTORS) - 1 else ""
            lines.append("%s: %.4f %.4f%s" % (g, v, r, end))
        return lines
    lines.append("* DIAGONAL CONSTANTS")
    for g, v, r in DIAGONAL:
        lines.append("%s: %.4f %.4f" % (g, v, r))
    lines.append("* INTERACTION CONSTANTS BY INTERACTION TYPE")
    for i, (g1, t, g2, v) in enumerate(INTERACTIONS):
        end = " ;" if i == len(INTERACTIONS) - 1 else ""
        lines.append("%s-(%d)%s: %.4f 0%s" % (g1, t, g2, v, end))
    return lines


# Observed wavenumbers: a handful of band edges of the spectrum, given as
# (mode number, value).  With the modes in ascending order (1..6 translations
# and rotations) the chain's bands are, from the top: 2n+2 C-H stretches, 2n+1
# CH2/CH3 deformations, then the C-C stretch, twist and rock region, and at the
# bottom 3n-4 skeletal and torsional modes.  The values lie about 0.5 % off what
# the force field above gives, so that the refinement has something to do; the
# edges are well separated from the next band, so mode following keeps them.
def observations(chain):
    n = chain.n
    top = 3 * chain.natoms()
    return [
        (top, 2960.0),                  # highest C-H stretch
        (top - n - 2, 2895.0),          # top of the symmetric C-H stretches
        (top - (2 * n + 1), 2865.0),    # lowest C-H stretch
        (top - (2 * n + 2), 1600.0),    # highest deformation
        (top - (4 * n + 2), 1385.0),    # lowest deformation
        (3 * n + 3, 965.0),             # lowest C-C stretch
        (3 * n + 2, 792.0),             # top of the skeletal band
    ]


def observation_lines(chain):
    items = ["%.1f 1 %d" % (v, mode) for mode, v in observations(chain)]
    lines = []
    for i in range(0, len(items), 4):
        lines.append("  ".join(items[i:i + 4]))
    lines[-1] += " ;"
    return lines


def options(variant):
    base = "NRCALC=1, NMOLE=1, PRINT=-1, NRITER=5"
    if variant == "ped":
        return base + ", PED=2 ;"
    if variant == "scalf":
        return base + ", SCALF=1 ;"
    return base + " ;"


def deck_lines(chain, variant):
    n = chain.n
    lines = ["%% C%dH%d ALL-TRANS CHAIN, %d ATOMS (%s)" % (n, 2 * n + 2, chain.natoms(),
                                                          variant.upper())]
    lines.append(options(variant))
    lines.extend(force_field_lines(variant))
    lines.append("C%dH%d STAGGERED ALL-TRANS, STANDARD BONDS, TETRAHEDRAL ANGLES" % (n, 2 * n + 2))
    lines.append("%d 3" % chain.natoms())
    for i in range(0, chain.natoms(), 8):
        lines.append(" ".join("%.5f" % m for m in chain.masses[i:i + 8]))
    for name, (x, y, z) in zip(chain.names, chain.xyz):
        lines.append("%s: %14.10f %14.10f %14.10f" % (name, x, y, z))
    lines.extend(coordinate_lines(chain))
    lines.extend(observation_lines(chain))
    for ln in lines:
        if len(ln) > 80:
            raise RuntimeError("deck line longer than 80 columns: " + ln)
    return lines


def stage_decks(chain, variant):
    """Decks that run one stage each on the work files of the full deck:
    the molecule stage alone, the frequency stage with the refinement, the
    frequency stage without it (eigensolution only), the P.E.D. stage alone."""
    full = deck_lines(chain, variant)
    title = full[0]
    obs = observation_lines(chain)
    molecule = full[2:len(full) - len(obs)]
    scal = ", SCALF=1" if variant == "scalf" else ""
    return {
        "deck_molin": [title, "NMOLE=1, PRINT=-1%s ;" % scal] + molecule,
        "deck_molfit": [title, "NRCALC=1, PRINT=-1, NRITER=5%s ;" % scal] + obs,
        "deck_solve": [title, "NRCALC=1, PRINT=-1%s ;" % scal],
        "deck_ped": [title, "PED=2, PRINT=-1%s ;" % scal],
    }


def cartfc_lines(chain):
    """Lower triangle row by row, hartree per bohr squared, 6 values per line."""
    fx = cartesian_force_field(chain)
    n3 = 3 * chain.natoms()
    out = []
    for i in range(n3):
        vals = []
        for j in range(i + 1):
            v = fx.get((i, j), 0.0) / HARTREE_BOHR2_TO_MDYN_A
            vals.append("0" if v == 0.0 else repr(v))
        for k in range(0, len(vals), 6):
            out.append(" ".join(vals[k:k + 6]))
    return out


def nearest_chain(atoms):
    best = min(range(2, 67), key=lambda n: (abs(3 * n + 2 - atoms), n))
    return best


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    grp = ap.add_mutually_exclusive_group(required=True)
    grp.add_argument("--carbons", type=int, help="number of carbon atoms n (2..66)")
    grp.add_argument("--atoms", type=int, help="take the chain whose atom count 3n+2 is nearest")
    ap.add_argument("--variant", choices=["valence", "ped", "scalf"], default="valence")
    ap.add_argument("--out", help="directory to write deck (and cartfc) into")
    ap.add_argument("--stage-decks", action="store_true",
                    help="also write deck_molin, deck_molfit, deck_solve and deck_ped")
    ap.add_argument("--summary", action="store_true", help="print the counts only")
    args = ap.parse_args(argv)
    n = args.carbons if args.carbons is not None else nearest_chain(args.atoms)
    if not 2 <= n <= 66:
        ap.error("n must be between 2 and 66 (at most 200 atoms)")
    chain = Chain(n)
    ncoord = len(chain.coords)
    if ncoord != 3 * chain.natoms() - 6:
        raise RuntimeError("coordinate count %d is not 3N-6" % ncoord)
    if args.summary or not args.out:
        counts = {g: len(chain.groups[g]) for g in chain.order}
        print("n=%d atoms=%d coordinates=%d %s" % (n, chain.natoms(), ncoord, counts))
        if not args.out:
            return 0
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "deck"), "w") as f:
        f.write("\n".join(deck_lines(chain, args.variant)) + "\n")
    if args.stage_decks:
        for name, lines in stage_decks(chain, args.variant).items():
            with open(os.path.join(args.out, name), "w") as f:
                f.write("\n".join(lines) + "\n")
    if args.variant == "scalf":
        with open(os.path.join(args.out, "cartfc"), "w") as f:
            f.write("\n".join(cartfc_lines(chain)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
