package fakegame;

import java.io.File;
import java.io.PrintStream;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * A stand-in for the game. The last argument picks what it does:
 *   print        its arguments, working folder, JAVA_HOME, library path and class path, exit 0
 *   exit:N       exit with status N
 *   throw        throw an exception with a cause
 *   oom          run out of heap
 *   return       return from main
 *   sleep        sleep until killed
 *   cp1251       write "Привет, мир" in code page 1251, then an UTF-8 line, raw bytes, exit 0
 *   utf8         write "Привет, мир" in UTF-8, exit 0
 *   long:N       write one line of N bytes, exit 0
 *   burst:N      write N numbered lines as fast as possible, exit 0
 *   stderr:TEXT  write TEXT as one line to standard error, exit 0
 *   orphan       start a child that keeps the output open, exit 0
 *   clock        write "main " and the monotonic clock in nanoseconds (System.nanoTime, the
 *                same clock as CLOCK_MONOTONIC), exit 0: when main began, for benchmarks
 * Anything else prints, as "print" does.
 */
public final class Game {
    public static void main(String[] args) throws Exception {
        long entered = System.nanoTime();
        String action = args.length == 0 ? "print" : args[args.length - 1];
        PrintStream out = System.out;
        if (action.startsWith("exit:")) {
            System.exit(Integer.parseInt(action.substring(5)));
        } else if (action.equals("throw")) {
            throw new IllegalStateException("world failed", new java.io.IOException("disk"));
        } else if (action.equals("oom")) {
            List<long[]> hog = new ArrayList<long[]>();
            while (true) {
                hog.add(new long[1 << 20]);
            }
        } else if (action.equals("return")) {
            return;
        } else if (action.equals("sleep")) {
            out.println("sleeping");
            out.flush();
            while (true) {
                Thread.sleep(60000);
            }
        } else if (action.equals("cp1251")) {
            out.write("Привет, мир\n".getBytes(Charset.forName("windows-1251")));
            out.write("ok ✓\n".getBytes(StandardCharsets.UTF_8));
            out.flush();
            System.exit(0);
        } else if (action.equals("utf8")) {
            out.write("Привет, мир\n".getBytes(StandardCharsets.UTF_8));
            out.flush();
            System.exit(0);
        } else if (action.startsWith("long:")) {
            int n = Integer.parseInt(action.substring(5));
            byte[] line = new byte[n + 1];
            java.util.Arrays.fill(line, (byte) 'x');
            line[n] = '\n';
            out.write(line);
            out.flush();
            System.exit(0);
        } else if (action.startsWith("burst:")) {
            int n = Integer.parseInt(action.substring(6));
            for (int i = 0; i < n; i++) {
                out.println("line " + i);
            }
            out.flush();
            System.exit(0);
        } else if (action.startsWith("stderr:")) {
            System.err.println(action.substring(7));
            System.exit(0);
        } else if (action.equals("clock")) {
            out.println("main " + entered);
            out.flush();
            System.exit(0);
        } else if (action.equals("orphan")) {
            Process child = new ProcessBuilder("sleep", "300").inheritIO().start();
            out.println("orphan " + pidOf(child));
            out.flush();
            System.exit(0);
        }
        for (String a : args) {
            out.println("arg=" + a);
        }
        out.println("cwd=" + new File(".").getCanonicalPath());
        out.println("java_home=" + System.getenv("JAVA_HOME"));
        out.println("library_path=" + System.getProperty("java.library.path"));
        out.println("class_path=" + System.getProperty("java.class.path"));
        out.flush();
        System.exit(0);
    }

    private static String pidOf(Process p) {
        try {
            return String.valueOf(Process.class.getMethod("pid").invoke(p));
        } catch (Exception e) {
            return "?";
        }
    }
}
