"""A file system of one file, stuck.log, whose reads stop answering past
its first 64 KiB, as a device that hangs does: mounted with FUSE at the
folder given, until killed.

    /usr/bin/python3 stuck_file_system.py MOUNTPOINT

Debian's python3-fuse runs it, under Debian's own Python.
"""

import errno
import stat
import threading

import fuse

fuse.fuse_python_api = (0, 2)

ANSWERED = 64 << 10
SIZE = 1 << 20


class StuckFileSystem(fuse.Fuse):
    def getattr(self, path):
        st = fuse.Stat()
        if path == "/":
            st.st_mode = stat.S_IFDIR | 0o755
            st.st_nlink = 2
        elif path == "/stuck.log":
            st.st_mode = stat.S_IFREG | 0o444
            st.st_nlink = 1
            st.st_size = SIZE
        else:
            return -errno.ENOENT
        return st

    def readdir(self, path, offset):
        for name in (".", "..", "stuck.log"):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        return 0

    def read(self, path, size, offset):
        if offset + size > ANSWERED:
            threading.Event().wait()  # the device stops answering
        return bytes(size)  # frame ticks only


if __name__ == "__main__":
    server = StuckFileSystem(usage="stuck_file_system.py MOUNTPOINT", dash_s_do="setsingle")
    server.parse()
    server.multithreaded = True
    server.main()
