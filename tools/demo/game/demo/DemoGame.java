package demo;

import java.text.SimpleDateFormat;
import java.util.Date;

/**
 * The demo world's game: prints a few log lines a second in the usual "[time] [thread/LEVEL]"
 * form, some of them warnings and errors, and ends by itself after about twenty seconds. With
 * the system property demo.mode=oom, or the argument "--demo-mode oom", it runs out of heap
 * instead. demo.seconds (or "--demo-seconds N") changes how long it runs.
 */
public final class DemoGame {
  private DemoGame() {}

  public static void main(String[] args) throws InterruptedException {
    String mode = System.getProperty("demo.mode", "play");
    int seconds = Integer.getInteger("demo.seconds", 20);
    for (int i = 0; i + 1 < args.length; i++) {
      if ("--demo-mode".equals(args[i])) {
        mode = args[i + 1];
      } else if ("--demo-seconds".equals(args[i])) {
        seconds = Integer.parseInt(args[i + 1]);
      }
    }
    log("main", "INFO", "Starting the Quillmor demo game (" + args.length + " arguments)");
    log("main", "INFO", "Java " + System.getProperty("java.version") + " from "
        + System.getProperty("java.home"));
    log("main", "INFO", "Working folder " + System.getProperty("user.dir"));
    log("main", "INFO", "Heap limit " + (Runtime.getRuntime().maxMemory() >> 20) + " MiB");
    if ("oom".equals(mode)) {
      runOutOfHeap();
      return;
    }
    play(seconds);
  }

  private static void play(int seconds) throws InterruptedException {
    final int perSecond = 4;
    int ticks = Math.max(1, seconds * perSecond);
    for (int tick = 1; tick <= ticks; tick++) {
      Thread.sleep(1000 / perSecond);
      String thread = tick % 3 == 0 ? "Render thread" : "Server thread";
      if (tick % 11 == 3) {
        log(thread, "ERROR", "Chunk " + tick + " failed to load, retrying");
        System.out.println("java.io.IOException: demo chunk " + tick + " is missing");
        System.out.println("\tat demo.DemoGame.play(DemoGame.java:" + tick + ")");
      } else if (tick % 7 == 2) {
        log(thread, "WARN", "Can't keep up! Running " + (tick * 13 % 400) + " ms behind");
      } else {
        log(thread, "INFO", "Tick " + tick + ": " + (tick * 37 % 100) + " entities, "
            + (tick * 11 % 9 + 1) + " chunks loaded");
      }
    }
    log("main", "INFO", "Stopping the demo game: the demo is over");
    System.exit(0);
  }

  // Asks for one array larger than the whole heap: the JVM refuses it at once, without touching
  // memory, and the error ends the game with the usual "Exception in thread" report. Heaps too
  // large for one array get the JVM's array limit error instead (an OutOfMemoryError as well).
  private static void runOutOfHeap() throws InterruptedException {
    log("main", "INFO", "Loading a world far too large for this heap");
    Thread.sleep(2000);
    long words = Runtime.getRuntime().maxMemory() / 8 + 1;
    long[] world = new long[words < Integer.MAX_VALUE - 16 ? (int) words : Integer.MAX_VALUE];
    log("main", "INFO", "Loaded " + world.length + " words");
  }

  private static void log(String thread, String level, String text) {
    String time = new SimpleDateFormat("HH:mm:ss").format(new Date());
    System.out.println("[" + time + "] [" + thread + "/" + level + "]: " + text);
    System.out.flush();
  }
}
