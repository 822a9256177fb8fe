"""What native code writes to the process's standard error (fd 2) while a callable runs."""
import os
import sys
import tempfile


def written_to_stderr(action):
    sys.stderr.flush()
    saved = os.dup(2)
    sink = tempfile.TemporaryFile()
    try:
        os.dup2(sink.fileno(), 2)
        try:
            action()
        finally:
            os.dup2(saved, 2)
        sink.seek(0)
        return sink.read()
    finally:
        os.close(saved)
        sink.close()
