#pragma once
// UnseenReads: reads that ThreadSanitizer is not to record, for objects whose lifetime POCO
// manages out of its sight.

#if defined(__SANITIZE_THREAD__)
#define ORVANE_UNSEEN_READS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_UNSEEN_READS 1
#endif
#endif

#ifdef ORVANE_UNSEEN_READS
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace Orvane {
namespace Core {

/// While it lives, ThreadSanitizer does not record this thread's reads; nothing in other
/// builds. Only for reads of objects that POCO shares between threads and frees through
/// reference counts that its own, uninstrumented code keeps (a connection's socket, which the
/// server's accepting thread may release last): the sanitizer cannot see that the count
/// orders the read before the free, and would report the free as a race with the read.
class UnseenReads {
public:
#ifdef ORVANE_UNSEEN_READS
    UnseenReads() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
    ~UnseenReads() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#else
    // User-provided, so that a guard is not an unused variable in these builds.
    UnseenReads() {}
    ~UnseenReads() {}
#endif
    UnseenReads(const UnseenReads&) = delete;
    UnseenReads& operator=(const UnseenReads&) = delete;
};

}  // namespace Core
}  // namespace Orvane
