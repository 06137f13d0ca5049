package com.quillmor.boot;

import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * Starts the game in this virtual machine from the parameter block the launcher writes to
 * standard input, so that the session token and the game's arguments never appear on the
 * process command line.
 */
public final class Boot {
    /** "QLMR" as one big-endian int. */
    static final int MAGIC = 0x514C4D52;
    static final int VERSION = 1;
    static final int MAX_STRING = 1048576;
    static final int MAX_COUNT = 1048576;

    private Boot() {
    }

    public static void main(String[] args) {
        Params params;
        try {
            params = read(new DataInputStream(new BufferedInputStream(System.in)));
        } catch (Throwable e) {
            System.err.println("[boot] no launcher parameters: " + e);
            System.err.flush();
            System.exit(2);
            return;
        }
        try {
            Guard.check(params.roots);
            String[] gameArgs = gameArgs(params);
            params.accessToken = null;
            String mainClass = params.mainClass;
            params = null;
            launch(mainClass, gameArgs);
        } catch (SecurityException e) {
            System.err.println("[boot] " + e.getMessage());
            halt(3);
        } catch (Throwable e) {
            System.err.println("[boot] launch failed");
            e.printStackTrace();
            halt(1);
        }
        System.err.println("[boot] game main returned - launch failed");
        halt(1);
    }

    private static void halt(int status) {
        System.out.flush();
        System.err.flush();
        Runtime.getRuntime().halt(status);
    }

    static Params read(DataInputStream in) throws IOException {
        if (in.readInt() != MAGIC || in.readInt() != VERSION) {
            throw new IOException("bad header");
        }
        Params p = new Params();
        p.username = str(in);
        p.uuid = str(in);
        p.accessToken = str(in);
        p.version = str(in);
        p.gameDir = str(in);
        p.assetsDir = str(in);
        p.resourcePackDir = str(in);
        p.mainClass = str(in);
        p.clientArgs = strs(in);
        int properties = count(in);
        for (int i = 0; i < properties; i++) {
            String key = str(in);
            p.properties.put(key, str(in));
        }
        p.serverAddress = str(in);
        p.serverPort = in.readInt();
        p.fullscreen = in.readByte() != 0;
        int roots = count(in);
        for (int i = 0; i < roots; i++) {
            p.roots.add(Params.Root.read(in));
        }
        if (in.readInt() != MAGIC) {
            throw new IOException("bad trailer");
        }
        return p;
    }

    static String str(DataInputStream in) throws IOException {
        int length = in.readInt();
        if (length < 0 || length > MAX_STRING) {
            throw new IOException("bad string length " + length);
        }
        byte[] bytes = new byte[length];
        in.readFully(bytes);
        return new String(bytes, StandardCharsets.UTF_8);
    }

    static int count(DataInputStream in) throws IOException {
        int n = in.readInt();
        if (n < 0 || n > MAX_COUNT) {
            throw new IOException("bad count " + n);
        }
        return n;
    }

    static List<String> strs(DataInputStream in) throws IOException {
        int n = count(in);
        List<String> list = new ArrayList<String>(Math.min(n, 1024));
        for (int i = 0; i < n; i++) {
            list.add(str(in));
        }
        return list;
    }

    static String[] gameArgs(Params p) {
        List<String> a = new ArrayList<String>();
        a.add("--username");
        a.add(p.username);
        a.add("--session");
        a.add(p.accessToken);
        a.add("--version");
        a.add(p.version);
        a.add("--gameDir");
        a.add(p.gameDir);
        a.add("--assetsDir");
        a.add(p.assetsDir);
        a.add("--resourcePackDir");
        a.add(p.resourcePackDir);
        if (!p.serverAddress.isEmpty() && p.serverPort > 0) {
            a.add("--server");
            a.add(p.serverAddress);
            a.add("--port");
            a.add(Integer.toString(p.serverPort));
        }
        if (p.fullscreen) {
            a.add("--fullscreen");
            a.add("true");
        }
        a.addAll(p.clientArgs);
        return a.toArray(new String[0]);
    }

    static void launch(String mainClass, String[] args) throws Exception {
        Class<?> game = Class.forName(mainClass, true, ClassLoader.getSystemClassLoader());
        Method main = game.getMethod("main", String[].class);
        if (!Modifier.isStatic(main.getModifiers())) {
            throw new IllegalStateException("main is not static");
        }
        System.gc();
        main.invoke(null, (Object) args);
    }
}
