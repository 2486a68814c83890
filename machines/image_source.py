"""What the scripts that write the built-in images share: the image and a C++
source holding its bytes, each written atomically, from the command line
IMAGE SOURCE."""

import os
import sys
import tempfile


def cpp_source(script, header, namespace, array, size, image):
    lines = [
        "// Written by %s; do not edit." % script,
        '#include "%s"' % header,
        "",
        "namespace %s {" % namespace,
        "",
        "const u8 %s[] = {" % array,
    ]
    for i in range(0, len(image), 16):
        lines.append("    " + ", ".join("0x%02X" % b for b in image[i:i + 16]) + ",")
    lines += ["};", "const u32 %s = sizeof %s;" % (size, array), "", "}  // namespace %s" % namespace, ""]
    return "\n".join(lines)


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".image-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv, usage, image, source):
    """Writes image() and source(image) to the two paths the command line names."""
    if len(argv) != 3:
        sys.stderr.write(usage + "\n")
        return 2
    data = image()
    write_atomically(argv[1], data)
    write_atomically(argv[2], source(data).encode())
    return 0
