"""Demo of the ostrel package on a sample document."""
import os

import ostrel.sorvik

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    print("ostrel.sorvik loaded from %s" % ostrel.sorvik.__file__)


if __name__ == "__main__":
    main()
