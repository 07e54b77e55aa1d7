#!/usr/bin/env python3
"""Load for bench/load_bench.sh, against a Tarnwick on 127.0.0.1.

  load_client.py load PORT PID CLIENTS SECONDS AT_ONCE
      CLIENTS clients spread over SECONDS, at most AT_ONCE at a time, in a seeded mix:
      whole requests, slow readers of a large file, resets (RST) right after the request,
      and half requests left hanging a few seconds. Meanwhile samples, every half second,
      the server's client sockets (from /proc/PID/fd, listeners excluded) and its VmRSS.
      Prints one line per figure.

  load_client.py slowloris PORT PID HOLDERS
      HOLDERS connections that trickle a header byte a second and never end their request;
      a probe asks for a page every half second. Prints how long the page was refused
      (the ceiling: how long the trickling clients hold the server).
"""
import os
import random
import socket
import struct
import sys
import threading
import time


def sockets_of(pid):
    """The inodes of the process's sockets."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    except OSError:
        pass
    return inodes


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def connect(port, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return s


def read_to_end(s, pause=0.0, chunk=65536, limit=None):
    got = 0
    start = time.monotonic()
    while True:
        try:
            data = s.recv(chunk)
        except (ConnectionResetError, socket.timeout):
            return got, False
        if not data:
            return got, True
        got += len(data)
        if pause:
            time.sleep(pause)
        if limit is not None and time.monotonic() - start > limit:
            return got, False


def client(port, kind, rng, results):
    try:
        s = connect(port)
        if kind == "whole":
            s.sendall(b"GET /1k.txt HTTP/1.0\r\n\r\n")
            got, ended = read_to_end(s)
            results[kind + (" ok" if ended and got > 1024 else " refused")] += 1
        elif kind == "slow":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /1m.bin HTTP/1.0\r\n\r\n")
            read_to_end(s, pause=0.05, chunk=4096, limit=rng.uniform(1, 4))
            results[kind] += 1
        elif kind == "reset":
            s.sendall(b"GET /1m.bin HTTP/1.0\r\n\r\n")
            time.sleep(rng.uniform(0, 0.2))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            results[kind] += 1
        else:  # half a request, then nothing
            s.sendall(b"GET /1k.txt HTTP/1.0\r\nUser-Ag")
            time.sleep(rng.uniform(1, 4))
            results[kind] += 1
        s.close()
    except OSError:
        results["connect or send failed"] += 1


def load(port, pid, clients, seconds, at_once):
    rng = random.Random(1000)
    listeners = sockets_of(pid)
    results = {k: 0 for k in ["whole ok", "whole refused", "slow", "reset", "half", "connect or send failed"]}
    gate = threading.Semaphore(at_once)
    samples = []
    done = threading.Event()

    def sample():
        while not done.is_set():
            if not alive(pid):
                return
            held = len(sockets_of(pid) - listeners)
            samples.append((time.monotonic(), held, rss_kib(pid)))
            time.sleep(0.5)

    sampler = threading.Thread(target=sample)
    sampler.start()
    start = time.monotonic()
    threads = []
    kinds = ["whole"] * 5 + ["slow"] * 2 + ["reset"] * 2 + ["half"]
    for i in range(clients):
        due = start + seconds * i / clients
        time.sleep(max(0.0, due - time.monotonic()))
        gate.acquire()
        kind = rng.choice(kinds)
        seed = rng.random()

        def run(kind=kind, seed=seed):
            try:
                client(port, kind, random.Random(seed), results)
            finally:
                gate.release()

        t = threading.Thread(target=run)
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    done.set()
    sampler.join()
    ok = alive(pid)
    print(f"clients: {clients} in {elapsed:.0f} s, at most {at_once} at once")
    print("outcomes: " + ", ".join(f"{k} {v}" for k, v in results.items()))
    print(f"server alive: {'yes' if ok else 'NO'}")
    most = max(h for _, h, _ in samples) if samples else -1
    # A 33rd connection is accepted and closed at once, so a sample may see it.
    print(f"client sockets held by the server, most sampled: {most} (32 slots + one being refused)")
    if samples:
        tenth = max(1, len(samples) // 10)
        first = sum(r for _, _, r in samples[:tenth]) // tenth
        last = sum(r for _, _, r in samples[-tenth:]) // tenth
        peak = max(r for _, _, r in samples)
        print(f"VmRSS KiB: first tenth {first}, last tenth {last}, peak {peak} ({len(samples)} samples)")
    return 0 if ok and most <= 33 else 1


def slowloris(port, pid, holders):
    held = []
    for _ in range(holders):
        s = connect(port)
        s.sendall(b"GET /1k.txt HTTP/1.0\r\n")
        held.append(s)
    start = time.monotonic()
    stop = threading.Event()

    def trickle():
        while not stop.is_set():
            for s in list(held):
                try:
                    s.send(b"X")
                except OSError:
                    held.remove(s)
            stop.wait(1.0)

    t = threading.Thread(target=trickle)
    t.start()
    served_after = None
    while time.monotonic() - start < 180:
        try:
            s = connect(port, timeout=2)
            s.sendall(b"GET /1k.txt HTTP/1.0\r\n\r\n")
            got, ended = read_to_end(s)
            s.close()
            if ended and got > 1024:
                served_after = time.monotonic() - start
                break
        except OSError:
            pass
        time.sleep(0.5)
    stop.set()
    t.join()
    for s in held:
        s.close()
    if served_after is None:
        print(f"slowloris: {holders} trickling clients held the server for more than 180 s")
        return 1
    print(f"slowloris: {holders} trickling clients held the server {served_after:.1f} s "
          f"(alive: {'yes' if alive(pid) else 'NO'})")
    return 0


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "load":
        sys.exit(load(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])))
    sys.exit(slowloris(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
