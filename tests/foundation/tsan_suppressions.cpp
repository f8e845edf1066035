// glibc's tzset guards its state with an internal lock that ThreadSanitizer cannot see, and
// glog reaches it from every thread that logs. Only a ThreadSanitizer build reads this.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n";
}
