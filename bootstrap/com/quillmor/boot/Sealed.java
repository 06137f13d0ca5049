package com.quillmor.boot;

import java.io.DataInputStream;
import java.io.File;
import java.io.IOException;
import java.security.MessageDigest;

/** One file the game loads, as the verified game files describe it. */
final class Sealed {
    /** Area-relative, "/"-separated. */
    String path;
    long size;
    byte[] sha256 = new byte[32];

    static Sealed read(DataInputStream in) throws IOException {
        Sealed s = new Sealed();
        s.path = Boot.str(in);
        s.size = in.readLong();
        if (s.size < 0) {
            throw new IOException("bad file size " + s.size);
        }
        in.readFully(s.sha256);
        return s;
    }

    /** Refuses the file when it is missing or differs from its record. */
    void check(File folder) {
        if (!isSafe(path)) {
            throw new SecurityException("bad game file record: " + path);
        }
        File file = new File(folder, path);
        if (!file.isFile()) {
            throw new SecurityException("game file missing: " + path);
        }
        byte[] actual;
        try {
            if (file.length() != size) {
                throw new SecurityException("game file changed: " + path);
            }
            actual = Digest.sha256(file);
        } catch (IOException e) {
            throw new SecurityException("game file unreadable: " + path);
        }
        if (!MessageDigest.isEqual(actual, sha256)) {
            throw new SecurityException("game file changed: " + path);
        }
    }

    /** A relative path of non-empty parts, none of them "." or "..". */
    private static boolean isSafe(String p) {
        if (p.isEmpty() || p.startsWith("/") || p.indexOf('\\') >= 0 || p.indexOf('\0') >= 0) {
            return false;
        }
        for (String part : p.split("/", -1)) {
            if (part.isEmpty() || part.equals(".") || part.equals("..")) {
                return false;
            }
        }
        return true;
    }
}
