import time

import pytest

from support import TERMINAL_HOST
from terminal_workers import (Bell, Color, Exit, FrameEvent, HostError, Output, Span, TerminalHost,
                              Title, Unknown, parse_event)
from terminal_workers.protocol import BOLD, WIDE


def shell(host, script, columns=40, lines=4, **options):
    return host.start("/bin/sh", ["-c", script], columns=columns, lines=lines, **options)


def until_exit(host, timeout=30):
    events = []
    deadline = time.monotonic() + timeout
    while not events or not isinstance(events[-1], Exit):
        events.append(host.next_event(max(0.0, deadline - time.monotonic())))
        assert events[-1] is not None, "the worker ended without an exit event"
    return events


def test_output_bytes_frames_and_exit_code(host):
    shell(host, r"printf 'h\303\251llo \344\270\255\033[1;31mX\033[0m'; exit 3", 20, 2)
    events = until_exit(host)
    output = b"".join(e.data for e in events if isinstance(e, Output))
    assert output == "héllo 中\x1b[1;31mX\x1b[0m".encode()
    frame = [e.frame for e in events if isinstance(e, FrameEvent)][-1]
    assert frame.text == "héllo 中 X" + " " * 11 + "\n" + " " * 20
    assert Span(8, 1, Color("named", 1), Color("named", 257), BOLD) in frame.spans
    assert any(span.start == 6 and span.flags == WIDE for span in frame.spans)
    assert events[-1] == Exit(3)
    assert host.close() == 0


def test_failures_raise(host):
    with pytest.raises(HostError, match="nonexistent"):
        host.start("/nonexistent/program", columns=10, lines=2)
    with pytest.raises(HostError, match="cannot start"):
        TerminalHost("/nonexistent/terminal-host")


def test_input_resize_and_scroll(host):
    shell(host, 'stty -echo; read line; echo "got $line"; seq 1 30; sleep 5', 30, 5)
    host.input("é ok\r")
    host.wait_for(lambda e: isinstance(e, FrameEvent) and "30" in e.frame.text)
    host.resize(25, 6)
    host.wait_for(lambda e: isinstance(e, FrameEvent) and (e.frame.columns, e.frame.lines) == (25, 6))
    host.scroll(3)
    scrolled = host.wait_for(lambda e: isinstance(e, FrameEvent) and e.frame.display_offset == 3)
    assert scrolled.frame.history_size >= 3
    host.scroll_to_bottom()
    host.wait_for(lambda e: isinstance(e, FrameEvent) and e.frame.display_offset == 0)


def test_a_caller_that_is_behind_holds_the_program_back(tmp_path):
    marker = tmp_path / "done"
    size = 12 * 1024 * 1024  # past the 8 MiB the worker holds and what the pipes hold
    with TerminalHost(TERMINAL_HOST, max_queued=8) as host:
        shell(host, "head -c %d /dev/zero | tr '\\0' x; touch %s" % (size, marker), 80, 24)
        deadline = time.monotonic() + 20
        while host.queued < 8:
            assert time.monotonic() < deadline, "the queue never filled"
            time.sleep(0.01)
        time.sleep(0.5)
        assert host.queued == 8
        assert not marker.exists(), "the program finished although nobody took its output"
        received = 0
        for event in until_exit(host, 60):
            if isinstance(event, Output):
                assert event.data.strip(b"x\r\n") == b""
                received += len(event.data.replace(b"\r", b"").replace(b"\n", b""))
        assert received == size
        assert marker.exists()


# The program turns on bracketed paste, normal mouse tracking with SGR encoding and focus
# events, and prints each byte it reads in hex on a line of its own.
INPUT_CASES = [
    ("key a", lambda h: h.key("a"), "61"),
    ("key é", lambda h: h.key("é"), "c3 a9"),
    ("key Enter", lambda h: h.key("Enter"), "0d"),
    ("key ArrowUp", lambda h: h.key("ArrowUp"), "1b 5b 41"),
    ("key ctrl+c", lambda h: h.key("c", ["ctrl"]), "03"),
    ("key ctrl+ArrowLeft", lambda h: h.key("ArrowLeft", ["ctrl"]), "1b 5b 31 3b 35 44"),
    ("bracketed paste cannot end its bracket early", lambda h: h.paste("a\nb\x1b[201~c"),
     "1b 5b 32 30 30 7e 61 0d 62 5b 32 30 31 7e 63 1b 5b 32 30 31 7e"),
    ("mouse press in SGR form", lambda h: h.mouse("press", "left", 2, 4), "1b 5b 3c 30 3b 35 3b 33 4d"),
    ("focus out", lambda h: h.focus(False), "1b 5b 4f"),
]


def test_key_paste_mouse_and_focus_arrive_as_the_program_expects(host):
    script = r"stty raw -echo; printf '\033[?2004h\033[?1000h\033[?1006h\033[?1004hR\n'; od -An -tx1 -v -w1"
    shell(host, script, 40, 10, features=["modes"])
    host.wait_for(lambda e: isinstance(e, FrameEvent) and e.frame.modes.focus_events)
    for name, send, expected in INPUT_CASES:
        send(host)
        host.input(".")  # 2e ends each case
        read = []
        while "2e" not in read:
            event = host.wait_for(Output)
            read += event.data.decode("ascii").split()
        assert " ".join(read[:read.index("2e")]) == expected, name


def test_feature_members_and_events(host):
    script = (r"printf '\033]2;hello\007\007\033]8;;https://example.com/\033\\link\033]8;;\033\\"
              r"\033[?25l\033[6 q'; sleep 0.2; seq 1 20000; exit 0")
    features = ["cursor", "title", "bell", "links", "coalesce"]
    assert shell(host, script, 40, 4, features=features).features == features
    events = until_exit(host)
    kinds = [type(e) for e in events]
    assert kinds.index(Title) < kinds.index(Bell)
    assert Title("hello") in events
    frames = [e.frame for e in events if isinstance(e, FrameEvent)]
    # Frames may be coalesced over several chunks: the link is in the first frames that show its row.
    assert any(span.link == "https://example.com/" for frame in frames for span in frame.spans)
    last = frames[-1].cursor
    assert (last.visible, last.shape, last.blinking) == (False, "bar", False)
    # How many chunks share a frame depends on how fast this side reads; terminal-host's own tests
    # pin that down. Never more frames than chunks.
    assert len(frames) <= kinds.count(Output)
    assert "20000" in frames[-1].text


def test_no_features_asked_means_no_feature_members(host):
    ready = shell(host, r"printf '\033]2;t\007\007x'; exit 0")
    assert ready.features is None
    events = until_exit(host)
    frames = [e.frame for e in events if isinstance(e, FrameEvent)]
    assert frames and all(f.cursor is None and f.modes is None for f in frames)
    assert not any(isinstance(e, (Title, Bell)) for e in events)


@pytest.mark.parametrize("line, kind, members", [
    ('{"type":"later","x":1}', "later", {"x": 1}),
    ('{"x":1}', "None", {"x": 1}),
    ('{"type":["a"],"y":2}', "['a']", {"y": 2}),
])
def test_events_of_unknown_kinds_are_kept_whole(line, kind, members):
    assert parse_event(line) == Unknown(kind, members)
