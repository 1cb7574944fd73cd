#!/usr/bin/python3
"""Counts the pixels of a rectangle that differ visibly between two screenshots.

    count_changes.py BEFORE.ppm AFTER.ppm X Y WIDTH HEIGHT
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_editor import CLEAR, distance, pixel, read_ppm  # noqa: E402

before, after = read_ppm(sys.argv[1]), read_ppm(sys.argv[2])
x0, y0, width, height = (int(v) for v in sys.argv[3:7])
print(sum(distance(pixel(before, x, y), pixel(after, x, y)) > CLEAR
          for y in range(y0, y0 + height) for x in range(x0, x0 + width)))
