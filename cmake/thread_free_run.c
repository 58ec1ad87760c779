/* thread_free_run <program> [arguments...]: runs a test program that is marked THREAD_FREE
 * (cmake/Orvane.cmake) and fails when the program starts a thread after all.
 *
 * The ThreadSanitizer build leaves THREAD_FREE suites out, as a program with one thread gives it
 * nothing to find; this check keeps the mark true. The program runs under a seccomp filter
 * that ends it (SIGSYS) at its first clone(2) with CLONE_THREAD. clone3(2), whose flags a
 * filter cannot read, answers ENOSYS, and the C library then starts the thread through clone.
 * New processes (fork, posix_spawn) are no threads and pass; they inherit the filter, so a
 * program that the suite starts must not start threads either. */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#define THREAD_FREE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define THREAD_FREE_ARCH AUDIT_ARCH_AARCH64
#else
#error "thread_free_run: no seccomp architecture for this machine"
#endif

#ifndef __NR_clone3
#define __NR_clone3 435
#endif

static int forbidThreads(void)
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THREAD_FREE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* The flags are clone's first argument; CLONE_THREAD is in its low word. */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: thread_free_run <program> [arguments...]\n");
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        perror("thread_free_run: fork");
        return 2;
    }
    if (child == 0) {
        /* A timeout that ends this process ends the program too. */
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (forbidThreads() != 0) {
            perror("thread_free_run: seccomp filter");
            _exit(2);
        }
        execv(argv[1], argv + 1);
        perror("thread_free_run: exec");
        _exit(2);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("thread_free_run: wait");
            return 2;
        }
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
        fprintf(stderr,
                "\n%s is marked THREAD_FREE but started a thread (or a program it started did): "
                "remove the mark, so that the ThreadSanitizer build runs it\n",
                argv[1]);
        return 1;
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "%s ended by signal %d (%s)\n", argv[1], WTERMSIG(status),
                strsignal(WTERMSIG(status)));
        return 1;
    }
    return WEXITSTATUS(status);
}
