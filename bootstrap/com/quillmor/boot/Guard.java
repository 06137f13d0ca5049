package com.quillmor.boot;

import java.io.File;
import java.util.List;

/**
 * The game's anti-tamper check: before the game is loaded, every archive and native library
 * that the launcher verified is checked again. The launcher's file check trusts a cached hash
 * while size and modification time are unchanged; this closes that gap for the files that run.
 * A file is hashed again unless the launcher hashed it itself and it still has the identity
 * (inode, times) it had then, which no change to it leaves in place.
 */
final class Guard {
    private Guard() {
    }

    static void check(List<Params.Root> roots) {
        for (Params.Root root : roots) {
            if (root.files.isEmpty()) {
                continue;
            }
            File folder = new File(root.folder);
            if (!folder.isAbsolute() || !folder.isDirectory()) {
                throw new SecurityException("game folder missing: " + root.area);
            }
            for (Sealed file : root.files) {
                file.check(folder);
            }
        }
    }
}
