#!/usr/bin/env bash
# Fetches the editor's typefaces and their licences into resources/fonts/, where they are
# committed; the build embeds them from there and never touches the network.
#
#   Play Regular and Bold:  Debian package fonts-play (apt-get download, dpkg-deb -x).
#   IBM Plex Sans JP Regular and Bold:  npm package @ibm/plex-sans-jp, pinned version and
#     tarball checksum; the package ships WOFF and WOFF2 only, so the hinted WOFF 1.0 files
#     are decoded losslessly into the TrueType fonts they wrap (tools/woff_to_ttf.py).
#
# The fonts are never subset or altered: "Play" and "Plex" are Reserved Font Names under the
# SIL Open Font License. The script writes the two licence texts and a note (SOURCES.txt)
# with source, version and the checksum of every file; a unit test checks the files against
# the note. Needs apt-get with current package lists (apt-get update), dpkg-deb, npm, python3
# and sha256sum (scripts/setup.sh), and network access.
set -euo pipefail

PLEX_PACKAGE="@ibm/plex-sans-jp"
PLEX_VERSION="3.0.0"
PLEX_TARBALL_SHA256="051484321fcffecc69c3d608b739c5fe0f558b0fd1de7958d96ca360d161de7f"

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/resources/fonts"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

# --- Play, from Debian -----------------------------------------------------------------------
(cd "$WORK" && apt-get download fonts-play)
DEB="$(ls "$WORK"/fonts-play_*.deb)"
PLAY_VERSION="$(dpkg-deb -f "$DEB" Version)"
DEB_SHA256="$(sha256sum "$DEB" | cut -d' ' -f1)"
dpkg-deb -x "$DEB" "$WORK/play"
for face in Regular Bold; do
    install -m 644 "$WORK/play/usr/share/fonts/truetype/play/Play-$face.ttf" "$OUT/Play-$face.ttf"
done

# The package carries the OFL inside its machine-readable copyright file (one stanza for the
# font files); write it out as plain text with the stanza's copyright and reserved names.
python3 - "$WORK/play/usr/share/doc/fonts-play/copyright" "$OUT/Play-OFL.txt" <<'PY'
import sys

def unfold(lines):
    # Continuation lines start with one space; a lone "." stands for an empty line.
    return ["" if l.strip() == "." else l[1:] for l in lines]

stanzas = open(sys.argv[1], encoding="utf-8").read().split("\n\n")
stanza = next(s for s in stanzas if s.startswith("Files: Play-"))
fields, key = {}, None
for line in stanza.splitlines():
    if line.startswith(" ") and key:
        fields[key].append(line)
    else:
        key, _, value = line.partition(":")
        fields[key] = [value.strip()] if value.strip() else []
if fields["License"][0] != "OFL-1.1":
    sys.exit("unexpected licence for the Play fonts: " + fields["License"][0])

text = ["Play Regular and Play Bold",
        "Copyright " + fields["Copyright"][0],
        " ".join(l.strip() for l in fields.get("Comment", [])),
        ""]
text += unfold(fields["License"][1:])
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(text).rstrip("\n") + "\n")
PY

# --- IBM Plex Sans JP, from npm --------------------------------------------------------------
(cd "$WORK" && npm pack --silent "$PLEX_PACKAGE@$PLEX_VERSION" >/dev/null)
TGZ="$(ls "$WORK"/ibm-plex-sans-jp-*.tgz)"
echo "$PLEX_TARBALL_SHA256  $TGZ" | sha256sum -c --quiet -
WOFF_DIR="package/fonts/complete/woff/hinted"
tar -xzf "$TGZ" -C "$WORK" package/LICENSE.txt \
    "$WOFF_DIR/IBMPlexSansJP-Regular.woff" "$WOFF_DIR/IBMPlexSansJP-Bold.woff"
for face in Regular Bold; do
    python3 "$ROOT/tools/woff_to_ttf.py" "$WORK/$WOFF_DIR/IBMPlexSansJP-$face.woff" \
            "$OUT/IBMPlexSansJP-$face.ttf"
done
install -m 644 "$WORK/package/LICENSE.txt" "$OUT/IBMPlexSansJP-OFL.txt"

# --- The note --------------------------------------------------------------------------------
FILES=(Play-Regular.ttf Play-Bold.ttf Play-OFL.txt
       IBMPlexSansJP-Regular.ttf IBMPlexSansJP-Bold.ttf IBMPlexSansJP-OFL.txt)
{
    echo "Typefaces embedded in the plug-in, and their licences."
    echo "Written by tools/fetch_fonts.sh; a unit test checks every file below against its checksum."
    echo
    echo "Play-Regular.ttf, Play-Bold.ttf"
    echo "  Source:  Debian package fonts-play, version $PLAY_VERSION,"
    echo "           usr/share/fonts/truetype/play/ (package file sha256 $DEB_SHA256)"
    echo "  Licence: SIL Open Font License 1.1, Play-OFL.txt (from the package's copyright file)"
    echo
    echo "IBMPlexSansJP-Regular.ttf, IBMPlexSansJP-Bold.ttf"
    echo "  Source:  npm package $PLEX_PACKAGE, version $PLEX_VERSION (tarball sha256 $PLEX_TARBALL_SHA256),"
    echo "           $WOFF_DIR/IBMPlexSansJP-Regular.woff and -Bold.woff (WOFF 1.0),"
    echo "           decoded losslessly into the TrueType fonts they wrap; not subset or altered"
    echo "  Licence: SIL Open Font License 1.1, IBMPlexSansJP-OFL.txt (the package's LICENSE.txt)"
    echo
    echo "SHA-256:"
    (cd "$OUT" && sha256sum "${FILES[@]}")
} > "$OUT/SOURCES.txt"

echo "fetch_fonts: wrote ${FILES[*]} and SOURCES.txt to $OUT"
