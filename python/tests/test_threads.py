"""Threads: independent objects code in parallel and give the same octets as
one thread; one object shared by threads is used by one at a time."""

import concurrent.futures
import threading

import zorv
from conftest import sample


def test_threads_give_the_streams_of_one_thread():
    inputs = [sample(400_000, seed=s) for s in range(8)]
    expected = [zorv.encode_raw(data) for data in inputs]

    def work(i):
        enc = zorv.Encoder()
        stream = enc.push(inputs[i]) + enc.finish()
        return stream, zorv.decode_raw(zorv.encode_raw(inputs[i])) == inputs[i]

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(work, range(8)))
    assert [stream for stream, _ in results] == expected
    assert all(ok for _, ok in results)


def test_one_encoder_shared_by_threads_keeps_whole_messages():
    enc = zorv.Encoder()
    sent = {t: [] for t in range(4)}  # per thread, in the order it pushed
    start = threading.Barrier(4)

    def send(t):
        start.wait(timeout=30)
        for i in range(4):
            message = sample(150_000, seed=10 * t + i)  # large: coded without the GIL
            sent[t].append((message, enc.push(message)))

    threads = [threading.Thread(target=send, args=(t,)) for t in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(timeout=60)
    assert not any(th.is_alive() for th in threads)
    assert enc.octets_in == sum(len(m) for pairs in sent.values() for m, _ in pairs)

    # The pushes took turns: some interleaving of whole messages is what a
    # single thread pushing them in that order gets, octet for octet.
    heads = {t: 0 for t in sent}
    text, wire = b"", b""
    while any(heads[t] < len(sent[t]) for t in sent):
        for t in sent:
            if heads[t] == len(sent[t]):
                continue
            message, out = sent[t][heads[t]]
            probe = zorv.Encoder()
            if probe.push(text + message) == wire + out:
                text, wire = text + message, wire + out
                heads[t] += 1
                break
        else:
            raise AssertionError(f"no message continues the stream after {len(text)} octets")
    assert zorv.decode_raw(wire + enc.finish()) == text
