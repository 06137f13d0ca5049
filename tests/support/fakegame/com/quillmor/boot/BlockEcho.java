package com.quillmor.boot;

import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.util.Map;
import java.util.TreeMap;

/** Reads one parameter block from standard input with Boot.read and prints what it holds. */
public final class BlockEcho {
    public static void main(String[] args) throws Exception {
        Params p = Boot.read(new DataInputStream(new BufferedInputStream(System.in)));
        StringBuilder s = new StringBuilder();
        line(s, "username", p.username);
        line(s, "uuid", p.uuid);
        line(s, "accessToken", p.accessToken);
        line(s, "version", p.version);
        line(s, "gameDir", p.gameDir);
        line(s, "assetsDir", p.assetsDir);
        line(s, "resourcePackDir", p.resourcePackDir);
        line(s, "mainClass", p.mainClass);
        for (String a : p.clientArgs) {
            line(s, "clientArg", a);
        }
        for (Map.Entry<String, String> e : new TreeMap<String, String>(p.properties).entrySet()) {
            line(s, "property", e.getKey() + "=" + e.getValue());
        }
        line(s, "serverAddress", p.serverAddress);
        line(s, "serverPort", Integer.toString(p.serverPort));
        line(s, "fullscreen", Boolean.toString(p.fullscreen));
        for (Params.Root r : p.roots) {
            line(s, "root", r.area + " " + r.folder + " " + r.files.size());
            for (Sealed f : r.files) {
                StringBuilder hex = new StringBuilder();
                for (byte b : f.sha256) {
                    hex.append(String.format("%02x", b & 0xff));
                }
                String identity = f.vouched ? " " + f.dev + " " + f.ino + " " + f.mtime + " " + f.ctime : "";
                line(s, "file", f.path + " " + f.size + " " + hex + identity);
            }
        }
        for (String a : Boot.gameArgs(p)) {
            line(s, "gameArg", a);
        }
        System.out.print(s);
        System.out.flush();
    }

    private static void line(StringBuilder s, String name, String value) {
        s.append(name).append('=').append(value).append('\n');
    }
}
