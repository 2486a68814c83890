#!/usr/bin/env python3
"""Makes the QZDOS card of the QZ-2 kit: a 16 MiB FAT16 SD card image holding
the given files, the image gzipped, and the card's description
"qz2-card.json" with both SHA-256 digests.

Every step is reproducible: mkfs.fat with --invariant (fixed volume id and
times), files copied with mtools at a fixed SOURCE_DATE_EPOCH in UTC, gzip
without a name or a time. The image is checked with fsck.fat before it is
kept. The outputs are written under temporary names and renamed into place,
so a failed run leaves the earlier card whole.

The image and gzip of another version left in OUT_DIR go.

The tools are mkfs.fat, fsck.fat, mcopy and gzip, or those the environment
names in MKFS_FAT, FSCK_FAT, MCOPY and GZIP_TOOL.

usage: make_card.py OUT_DIR VERSION KIT URL_ROOT FILE...
"""

import hashlib
import json
import os
import subprocess
import sys

SIZE_KIB = 16 * 1024
LABEL = "QZDOS"
EPOCH = "1735689600"            # 2025-01-01 00:00:00 UTC, on every file
MKFS_FAT = os.environ.get("MKFS_FAT", "mkfs.fat")
FSCK_FAT = os.environ.get("FSCK_FAT", "fsck.fat")
MCOPY = os.environ.get("MCOPY", "mcopy")
GZIP = os.environ.get("GZIP_TOOL", "gzip")


def run(args, env=None, stdout=None):
    result = subprocess.run(args, env=env, stdout=stdout, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit(f"make_card.py: {' '.join(args)} failed: {result.stderr.decode(errors='replace').strip()}")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__.split("\n\n")[-1])
    out_dir, version, kit, url_root, files = argv[1], argv[2], argv[3], argv[4].rstrip("/"), argv[5:]
    name = f"qzdos-{version}.img"
    image = os.path.join(out_dir, name)
    os.makedirs(out_dir, exist_ok=True)

    temporary = image + ".part"
    if os.path.exists(temporary):
        os.remove(temporary)
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, TZ="UTC", MTOOLS_SKIP_CHECK="1")
    env.pop("GZIP", None)  # gzip would take it for options
    run([MKFS_FAT, "--invariant", "-F", "16", "-n", LABEL, "-C", temporary, str(SIZE_KIB)],
        env=env, stdout=subprocess.DEVNULL)
    for path in files:
        run([MCOPY, "-i", temporary, path, "::" + os.path.basename(path)], env=env)
    run([FSCK_FAT, "-n", temporary], env=env, stdout=subprocess.DEVNULL)

    packed = image + ".gz.part"
    with open(packed, "wb") as out:
        run([GZIP, "-n", "-9", "-c", temporary], env=env, stdout=out)

    card = {
        "url": f"{url_root}/qz-2/qzdos/{name}.gz",
        "gzipSha256": sha256(packed),
        "imageSha256": sha256(temporary),
        "version": version,
        "kit": kit,
    }
    description = os.path.join(out_dir, "qz2-card.json")
    with open(description + ".part", "w") as out:
        out.write(json.dumps(card, indent=2, sort_keys=True) + "\n")

    os.replace(temporary, image)
    os.replace(packed, image + ".gz")
    os.replace(description + ".part", description)
    for other in os.listdir(out_dir):
        if other.startswith("qzdos-") and other.endswith((".img", ".img.gz")) and other not in (name, name + ".gz"):
            os.remove(os.path.join(out_dir, other))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
