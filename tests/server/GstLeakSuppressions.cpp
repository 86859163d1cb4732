// GLib and GStreamer keep their type system, registry and plugin state for the life of the
// process on purpose; the leak checker is told not to report what they keep.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgstreamer-1.0.so\n"
         "leak:libgstbase-1.0.so\n"
         "leak:libgstrtspserver-1.0.so\n"
         "leak:libgstrtsp-1.0.so\n"
         "leak:libgstsdp-1.0.so\n"
         "leak:libgstrtp-1.0.so\n"
         "leak:libgstvideo-1.0.so\n"
         "leak:libgstcodecparsers-1.0.so\n"
         "leak:libgstpbutils-1.0.so\n"
         "leak:/gstreamer-1.0/\n";
}
