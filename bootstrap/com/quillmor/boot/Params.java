package com.quillmor.boot;

import java.io.DataInputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** The decoded parameter block. */
final class Params {
    String username;
    String uuid;
    String accessToken;
    String version;
    String gameDir;
    String assetsDir;
    String resourcePackDir;
    String mainClass;
    List<String> clientArgs;
    Map<String, String> properties = new HashMap<String, String>();
    String serverAddress;
    int serverPort;
    boolean fullscreen;
    List<Root> roots = new ArrayList<Root>();

    /**
     * One record of the integrity section: a game area ("client", "assets" or "java"), its
     * folder, and the files of it that the game loads, each with its size and SHA-256.
     */
    static final class Root {
        String area;
        String folder;
        List<Sealed> files = new ArrayList<Sealed>();

        static Root read(DataInputStream in) throws IOException {
            Root r = new Root();
            r.area = Boot.str(in);
            r.folder = Boot.str(in);
            int n = Boot.count(in);
            for (int i = 0; i < n; i++) {
                r.files.add(Sealed.read(in));
            }
            return r;
        }
    }
}
