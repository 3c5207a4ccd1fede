"""The console dialogue with standard input redirected, end to end."""

import os
import threading

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS



class Dialogue(e2e.ScratchTest):
    def test_worked_example_converts_to_its_36_bytes(self):
        self.write("song.log", WORKED_EXAMPLE)
        r = e2e.run_dialogue(["song.log", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)
        self.assertEqual(r.stdout.decode(),
                         "\ninfile ? song.log\noutfile ? song.evt\n\nOpening files...\nConverting...\n\n")

    def test_redo_from_start_asks_again_with_question_mark_only(self):
        self.write("song.log", WORKED_EXAMPLE)
        r = e2e.run_dialogue(['"song.log" x', "song.log", "a,b", '"out put.evt"'], self.dir)
        self.assertEqual(r.stdout.decode(),
                         '\ninfile ? "song.log" x\nRedo from start\n? song.log\n'
                         'outfile ? a,b\nRedo from start\n? "out put.evt"\n\nOpening files...\nConverting...\n\n')
        self.assertEqual(self.read("out put.evt"), WORKED_EVENTS)

    def test_existing_output_is_emptied_first(self):
        self.write("song.log", WORKED_EXAMPLE)
        self.write("song.evt", b"\xff" * 100)
        e2e.run_dialogue(["song.log", "song.evt"], self.dir)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)

    def test_fifo_input_ends_when_its_writer_closes(self):
        os.mkfifo(self.path("song.fifo"))

        def feed():
            with open(self.path("song.fifo"), "wb") as f:
                f.write(WORKED_EXAMPLE)

        writer = threading.Thread(target=feed)
        writer.start()
        r = e2e.run_dialogue(["song.fifo", "song.evt"], self.dir, timeout=30)
        writer.join()
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)

    def test_missing_input_is_created_empty_and_gives_empty_stream(self):
        r = e2e.run_dialogue(["new.log", "new.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("new.log"), b"")
        self.assertEqual(self.read("new.evt"), b"")

    def test_failures_report_and_exit_zero(self):
        self.write("song.log", WORKED_EXAMPLE)
        cases = [
            (["", "x.evt"], "Bad file name or number"),
            (["song.log", "nofolder/x.evt"], "Path not found"),
            (["song.log", "song.log"], "Path/File access error"),
            (["song.log", "/dev/full"], "Disk full"),
            (["so*ng.log", "x.evt"], "Bad file name"),
        ]
        for answers, message in cases:
            with self.subTest(answers=answers):
                r = e2e.run_dialogue(answers, self.dir)
                self.assertEqual(r.returncode, 0)
                out = r.stdout.decode()
                self.assertRegex(out, "\n\n" + message.replace("/", "/") + r" in module LOGTOEVT at address [0-9A-F]{4}:[0-9A-F]{4}\n$")
                self.assertNotIn("Hit any key", out)
        self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)

    def test_input_past_end_of_file(self):
        cases = [(b"", "? "), (b"song.log\n", "? "), (b"song.log\nout.evt", "? out.evt")]
        for data, last_prompt in cases:
            with self.subTest(data=data):
                r = e2e.run_dialogue(None, self.dir, stdin_bytes=data)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.decode().endswith(
                    last_prompt + "\nInput past end of file in module LOGTOEVT at address 1000:0001\n"), r.stdout)

    def test_answers_ended_by_carriage_returns(self):
        self.write("song.log", WORKED_EXAMPLE)
        for ending in ("\r\n", "\r", "\n"):
            with self.subTest(ending=repr(ending)):
                os.makedirs(self.path("out"), exist_ok=True)
                data = f"song.log{ending}out/a.evt{ending}".encode()
                r = e2e.run_dialogue(None, self.dir, stdin_bytes=data)
                self.assertEqual(r.stdout.decode(), "\ninfile ? song.log\noutfile ? out/a.evt\n\n"
                                 "Opening files...\nConverting...\n\n")
                self.assertEqual(self.read("out/a.evt"), WORKED_EVENTS)


if __name__ == "__main__":
    e2e.main()
