#!/usr/bin/env python3
"""Resident memory of one zavri-mcp serving queries on a store, next to the store file.

Starts zavri-mcp on a copy of STORE (so the store itself is never written), sends
QUERIES different zavri_query calls, then ROUNDS rounds of one zavri_remember and
QUERIES_AFTER queries, and prints the store file's size with the process's resident
memory (VmRSS) and its peak (VmHWM) after the queries and after the writes.

A store of ten indexed repositories comes from QueryBenchmark:
    ZAVRI_BENCH_STORE_COPY=/tmp/store ./build-bench/QueryBenchmark --benchmark_filter='BM_Query/repos:10$'
    Benchmarks/mcp-memory.py /tmp/store-10 build-bench/zavri-mcp

Usage: mcp-memory.py STORE ZAVRI_MCP [--queries N] [--rounds N] [--queries-after N]
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile

WORDS = ["config", "loader", "server", "http", "retry", "connection", "token", "budget", "graph", "index",
         "query", "cache", "socket", "handler", "session", "timeout", "schema", "render", "layout", "thread"]


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024.0
    return fields


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("store")
    parser.add_argument("mcp")
    parser.add_argument("--queries", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--queries-after", type=int, default=5)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="zavri-mcp-memory-")
    try:
        store = os.path.join(folder, "memory.sqlite")
        shutil.copyfile(args.store, store)
        size_mib = os.path.getsize(store) / 1048576.0
        env = {"HOME": folder, "PATH": os.environ.get("PATH", "")}
        child = subprocess.Popen([args.mcp, "--db", store], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        next_id = [0]

        def call(name, arguments):
            next_id[0] += 1
            request = {"jsonrpc": "2.0", "id": next_id[0], "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}}
            child.stdin.write(json.dumps(request) + "\n")
            child.stdin.flush()
            reply = json.loads(child.stdout.readline())
            if reply.get("result", {}).get("isError"):
                raise SystemExit(f"{name} failed: {reply}")

        def ask(i):
            words = " ".join(WORDS[(i * k) % len(WORDS)] for k in (1, 3, 7, 11))
            call("zavri_query", {"query": f"how does the {words} work", "max_tokens": 1200})

        for i in range(args.queries):
            ask(i)
        after_queries = status(child.pid)
        for r in range(args.rounds):
            call("zavri_remember", {"label": f"Decision {r}", "summary": "The loader retries the connection",
                                    "content": f"Retries {r} times before the session gives up.",
                                    "repo_id": "repo-bench0"})
            for i in range(args.queries_after):
                ask(args.queries + r * args.queries_after + i)
        after_writes = status(child.pid)
        child.stdin.close()
        child.wait()
        print(f"store file            {size_mib:8.1f} MiB")
        print(f"after {args.queries:3d} queries     rss {after_queries['VmRSS']:8.1f} MiB  peak "
              f"{after_queries['VmHWM']:8.1f} MiB  rss/store {after_queries['VmRSS'] / size_mib:5.2f}")
        print(f"after {args.rounds:3d} writes      rss {after_writes['VmRSS']:8.1f} MiB  peak "
              f"{after_writes['VmHWM']:8.1f} MiB  rss/store {after_writes['VmRSS'] / size_mib:5.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
