import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.time.LocalDateTime;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;

/**
 * Writes the bootstrap archive with exact entries: the manifest, the package folders, then the
 * class files in the order given. Every entry carries the same local time stamp (no time zone
 * conversion, no extra time fields), so the bytes are the same on every build.
 *
 * Usage: BootJar <out.jar> <classes folder> <main class> <class file>...
 * Class files are named relative to the classes folder, e.g. com/quillmor/boot/Boot.class; every
 * class file in the folder must be named, so a new class cannot be left out by mistake.
 */
public final class BootJar {
    private static final LocalDateTime STAMP = LocalDateTime.of(2000, 1, 1, 0, 0, 0);

    public static void main(String[] args) throws IOException {
        if (args.length < 4) {
            System.err.println("usage: BootJar <out.jar> <classes folder> <main class> <class file>...");
            System.exit(2);
        }
        File out = new File(args[0]);
        File classes = new File(args[1]);
        String mainClass = args[2];
        List<String> files = new ArrayList<>();
        for (int i = 3; i < args.length; i++) {
            files.add(args[i]);
        }
        TreeSet<String> present = new TreeSet<>();
        listClasses(classes, "", present);
        TreeSet<String> named = new TreeSet<>(files);
        if (!present.equals(named) || named.size() != files.size()) {
            System.err.println("BootJar: class files " + present + " differ from the named list " + files);
            System.exit(1);
        }

        String manifest = "Manifest-Version: 1.0\r\nMain-Class: " + mainClass + "\r\n\r\n";
        ByteArrayOutputStream buffer = new ByteArrayOutputStream();
        try (ZipOutputStream zip = new ZipOutputStream(buffer, StandardCharsets.UTF_8)) {
            folder(zip, "META-INF/");
            file(zip, "META-INF/MANIFEST.MF", manifest.getBytes(StandardCharsets.US_ASCII));
            TreeSet<String> folders = new TreeSet<>();
            for (String name : files) {
                for (int slash = name.indexOf('/'); slash >= 0; slash = name.indexOf('/', slash + 1)) {
                    folders.add(name.substring(0, slash + 1));
                }
            }
            for (String name : folders) {
                folder(zip, name);
            }
            for (String name : files) {
                file(zip, name, Files.readAllBytes(new File(classes, name).toPath()));
            }
        }
        File temp = new File(out.getPath() + ".tmp");
        try (OutputStream o = new FileOutputStream(temp)) {
            buffer.writeTo(o);
        }
        Files.move(temp.toPath(), out.toPath(), java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                java.nio.file.StandardCopyOption.ATOMIC_MOVE);
    }

    private static void listClasses(File dir, String prefix, TreeSet<String> into) {
        File[] children = dir.listFiles();
        if (children == null) {
            return;
        }
        for (File child : children) {
            if (child.isDirectory()) {
                listClasses(child, prefix + child.getName() + "/", into);
            } else if (child.getName().endsWith(".class")) {
                into.add(prefix + child.getName());
            }
        }
    }

    private static void folder(ZipOutputStream zip, String name) throws IOException {
        ZipEntry e = new ZipEntry(name);
        e.setTimeLocal(STAMP);
        e.setMethod(ZipEntry.STORED);
        e.setSize(0);
        e.setCompressedSize(0);
        e.setCrc(0);
        zip.putNextEntry(e);
        zip.closeEntry();
    }

    private static void file(ZipOutputStream zip, String name, byte[] bytes) throws IOException {
        ZipEntry e = new ZipEntry(name);
        e.setTimeLocal(STAMP);
        e.setMethod(ZipEntry.DEFLATED);
        CRC32 crc = new CRC32();
        crc.update(bytes);
        e.setCrc(crc.getValue());
        e.setSize(bytes.length);
        zip.putNextEntry(e);
        zip.write(bytes);
        zip.closeEntry();
    }
}
