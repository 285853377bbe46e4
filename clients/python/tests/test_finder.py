import threading

import pytest

from support import FILE_FINDER
from terminal_workers import FileFinder, FinderError, Hit

FILES = ["docs/FooBar.txt", "fb.md", "fb/foo_bar.c", "lib/fizz/buzz.c", "src/main.txt", "ünï/中文.txt"]


@pytest.fixture
def workspace(tmp_path):
    for name in FILES:
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(name + "\n")
    return str(tmp_path)


def test_ready_count_and_decoded_hits(workspace):
    with FileFinder(workspace, binary=FILE_FINDER) as finder:
        assert finder.wait_ready() == 6
        assert finder.query("fb", 3) == [
            Hit(6114, "fb.md", "fb.md", [0, 1]),
            Hit(3057, "fb/foo_bar.c", "foo_bar.c", [0, 4]),
            Hit(316, "docs/FooBar.txt", "FooBar.txt", [0, 3]),
        ]
        [hit] = finder.query("中", 1)
        assert (hit.path, hit.name, hit.positions) == ("ünï/中文.txt", "中文.txt", [0])
        assert finder.query("qqq") == []


def test_queries_from_many_threads_get_their_own_replies(workspace):
    queries = ["fb", "", "main", "qqq", "buzz", "txt"] * 5
    with FileFinder(workspace, excluded=["lib"], binary=FILE_FINDER) as finder:
        expected = {text: finder.query(text, 10) for text in set(queries)}
        assert expected["buzz"] == [], "lib/ was excluded"
        results = [None] * len(queries)

        def ask(index):
            results[index] = finder.query(queries[index], 10)

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(len(queries))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert results == [expected[text] for text in queries]


def test_bad_arguments_and_an_ended_finder(workspace):
    with pytest.raises(ValueError):
        FileFinder(workspace, excluded=["a,b"], binary=FILE_FINDER)
    finder = FileFinder(workspace, binary=FILE_FINDER)
    with pytest.raises(ValueError):
        finder.query("fb", -1)
    assert finder.close() == 0
    with pytest.raises(FinderError):
        finder.query("fb")
    with pytest.raises(FinderError, match="cannot start"):
        FileFinder(workspace, binary="/nonexistent/file-finder")
