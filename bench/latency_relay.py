#!/usr/bin/env python3
"""A TCP relay that holds every chunk for a while in each direction: a database
server a network hop away, for the benchmarks (these machines' kernels have no
netem). Order is kept per direction; the relay never reads ahead of what the
receiving side takes.

  latency_relay.py LISTEN_PORT TARGET_PORT HOLD_MS [PORT_FILE]

Listens on 127.0.0.1:LISTEN_PORT (0: a free port, written to PORT_FILE) and
relays each connection to 127.0.0.1:TARGET_PORT. Runs until it is killed.
"""
import asyncio
import sys
import time


async def pipe(reader, writer, hold):
    queue = asyncio.Queue(maxsize=256)

    async def take():
        try:
            while True:
                chunk = await reader.read(65536)
                await queue.put((time.monotonic() + hold, chunk))
                if not chunk:
                    return
        except (ConnectionError, asyncio.CancelledError):
            await queue.put((time.monotonic(), b""))

    async def give():
        try:
            while True:
                due, chunk = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not chunk:
                    break
                writer.write(chunk)
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    await asyncio.gather(take(), give())


async def main():
    listen_port, target_port, hold_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    hold = hold_ms / 1000.0

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, hold), pipe(server_reader, client_writer, hold),
                             return_exceptions=True)

    server = await asyncio.start_server(serve, "127.0.0.1", listen_port)
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            f.write(str(server.sockets[0].getsockname()[1]))
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
