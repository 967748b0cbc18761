"""Separates the progress display from the other lines a tool writes to standard error."""

import re

# A bar redrawn in place, possibly several times, up to the line end that closes it.
_BARS = re.compile(rb"(?:\r [ \d]{2}\d% \|[* ]{62}\|)+\n")
_INFO_LINES = re.compile(rb"^\* [^\n]*\n", re.MULTILINE)


def without_progress(stderr):
    """Standard error without the progress bars and the "* text" lines: what remains must be exact."""
    return _INFO_LINES.sub(b"", _BARS.sub(b"", stderr))


def has_progress(stderr):
    return bool(_BARS.search(stderr) or _INFO_LINES.search(stderr))
