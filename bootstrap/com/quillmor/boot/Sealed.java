package com.quillmor.boot;

import java.io.DataInputStream;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.attribute.FileTime;
import java.security.MessageDigest;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/** One file the game loads, as the verified game files describe it. */
final class Sealed {
    /** Area-relative, "/"-separated. */
    String path;
    long size;
    byte[] sha256 = new byte[32];
    /**
     * Whether the launcher vouches for the file: it found the content above under this device,
     * inode, modification and change time (nanoseconds), and the file has not changed since as
     * long as they are the same.
     */
    boolean vouched;
    long dev;
    long ino;
    long mtime;
    long ctime;

    static Sealed read(DataInputStream in) throws IOException {
        Sealed s = new Sealed();
        s.path = Boot.str(in);
        s.size = in.readLong();
        if (s.size < 0) {
            throw new IOException("bad file size " + s.size);
        }
        in.readFully(s.sha256);
        int identity = in.readUnsignedByte();
        if (identity > 1) {
            throw new IOException("bad file identity " + identity);
        }
        if (identity == 1) {
            s.vouched = true;
            s.dev = in.readLong();
            s.ino = in.readLong();
            s.mtime = in.readLong();
            s.ctime = in.readLong();
        }
        return s;
    }

    /** Refuses the file when it is missing or differs from its record. */
    void check(File folder) {
        if (!isSafe(path)) {
            throw new SecurityException("bad game file record: " + path);
        }
        File file = new File(folder, path);
        if (vouched && unchanged(file)) {
            return;
        }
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

    /**
     * Whether the file still has the identity the launcher vouched for. Times are compared in
     * microseconds, all that Java 8 reports; the launcher vouches only for files that had stood
     * unchanged far longer. Anything unexpected answers false, and the file is hashed.
     */
    private boolean unchanged(File file) {
        try {
            Map<String, Object> a = Files.readAttributes(file.toPath(), "unix:dev,ino,size,lastModifiedTime,ctime");
            return ((Long) a.get("dev")).longValue() == dev
                    && ((Long) a.get("ino")).longValue() == ino
                    && ((Long) a.get("size")).longValue() == size
                    && micros(a.get("lastModifiedTime")) == mtime / 1000
                    && micros(a.get("ctime")) == ctime / 1000;
        } catch (Exception e) {
            return false;
        }
    }

    private static long micros(Object time) {
        return ((FileTime) time).to(TimeUnit.MICROSECONDS);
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
